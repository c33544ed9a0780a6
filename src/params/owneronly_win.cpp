/*
 * Walks a file's access list and words the first reason it finds against calling the file
 * owner-only. A list or entry that can't be read counts as such a reason too, so an empty result
 * means the walk ended without an objection.
 */
#include "owneronly.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

QString sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("an unreadable account");
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

} // namespace

// The access list may allow the owner and the system itself (LocalSystem, the Administrators), as OpenSSH for
// Windows requires of a private key: no other account, no group of users, not Everyone.
QString othersMayAccess(const QString &path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring name = path.toStdWString();
    // owner and dacl point into descriptor, so it must stay allocated until the last sidText()
    // call, and it alone is freed.
    const DWORD error = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                              nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return QStringLiteral("its access list can't be read (error %1)").arg(error);
    QString why;
    // A null list differs from an empty one: null grants everyone full access, while an empty list
    // grants nothing and leaves why empty.
    if (!dacl)
        why = QStringLiteral("it has no access list, which admits everyone");
    for (DWORD i = 0; dacl && i < dacl->AceCount && why.isEmpty(); ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            why = QStringLiteral("entry %1 of its access list can't be read").arg(i);
            continue;
        }
        if (static_cast<ACE_HEADER *>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        // The SID lies inline in the entry, beginning at SidStart, so that field's address serves
        // as the SID pointer.
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
        if (EqualSid(sid, owner) || IsWellKnownSid(sid, WinLocalSystemSid) ||
            IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
            continue;
        why = QStringLiteral("its access list admits %1 (the owner is %2)").arg(sidText(sid), sidText(owner));
    }
    LocalFree(descriptor);
    return why;
}
