/*
 * Gives a folder an access list whose one explicit entry grants Everyone full access, inherited by
 * the files and folders in it.
 */
#include "sharedfolder.h"

#include <QDir>

#include <windows.h>

#include <aclapi.h>

bool shareWithEveryone(const QString &folder) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
        return false;
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL acl = nullptr;
    // With no old list passed in, the new one replaces the folder's explicit entries instead of
    // adding to them.
    bool done = SetEntriesInAclW(1, &access, nullptr, &acl) == ERROR_SUCCESS;
    std::wstring name = QDir::toNativeSeparators(folder).toStdWString();
    done = done && SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, acl, nullptr) == ERROR_SUCCESS;
    // Reached on failure too: acl may still be null then, which LocalFree ignores.
    LocalFree(acl);
    FreeSid(everyone);
    return done;
}
