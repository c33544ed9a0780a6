#include "profilefile.h"

#include "errors.h"
#include "winhelpers.h"

#include <QDir>
#include <QRandomGenerator>

#include <vector>

namespace {

[[noreturn]] void fail(const QString &path, DWORD error) {
    throw QuillorError(
        QStringLiteral("cannot write %1: %2").arg(path, windowsErrorText(error)).toStdString());
}

// A security descriptor that makes the user running this program the owner and admits that user alone, with
// no access inherited from the folder. Its parts live as long as the object.
class OwnerOnly {
public:
    // Returns the error when the user or the descriptor can't be had.
    DWORD build() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return GetLastError();
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        m_user.resize(size);
        const bool got = size > 0 && GetTokenInformation(token, TokenUser, m_user.data(), size, &size);
        const DWORD tokenError = GetLastError();
        CloseHandle(token);
        if (!got)
            return tokenError;
        const PSID user = reinterpret_cast<TOKEN_USER *>(m_user.data())->User.Sid;
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
        m_acl.resize(aclSize);
        const PACL acl = reinterpret_cast<PACL>(m_acl.data());
        if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
            !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&m_descriptor, user, FALSE) ||
            !SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return GetLastError();
        m_attributes.nLength = sizeof(m_attributes);
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
        return ERROR_SUCCESS;
    }
    SECURITY_ATTRIBUTES *attributes() { return &m_attributes; }

private:
    std::vector<BYTE> m_user;
    std::vector<BYTE> m_acl;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
};

// How long a replace waits for another program that holds the file open without sharing it.
constexpr int kBlockedRetryMs = 5000;
constexpr int kBlockedRetryStepMs = 100;

bool blockedForAMoment(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// The new file is made (with the owner-only access list when given one, else with the folder's), written,
// flushed, and renamed over the old one written through; the old file's list does not carry over.
// QSaveFile can't be given the list at creation, nor the write-through rename.
void writeWhole(const QString &path, const QByteArray &bytes, SECURITY_ATTRIBUTES *security,
                const std::function<void(const QString &)> &retrying) {
    const QString target = QDir::toNativeSeparators(QDir::cleanPath(QDir().absoluteFilePath(path)));
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = (target + QStringLiteral(".%1.new").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                            QLatin1Char('0')))
                        .toStdWString();
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            fail(path, GetLastError());
    }
    if (file == INVALID_HANDLE_VALUE)
        fail(path, ERROR_FILE_EXISTS);
    qsizetype done = 0;
    DWORD error = ERROR_SUCCESS;
    while (done < bytes.size() && error == ERROR_SUCCESS) {
        DWORD written = 0;
        if (!WriteFile(file, bytes.constData() + done, static_cast<DWORD>(bytes.size() - done), &written,
                       nullptr))
            error = GetLastError();
        done += written;
    }
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file))
        error = GetLastError();
    CloseHandle(file);
    const std::wstring final = target.toStdWString();
    for (int waited = 0; error == ERROR_SUCCESS;) {
        if (MoveFileExW(temporary.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            break;
        error = GetLastError();
        if (!blockedForAMoment(error) || waited >= kBlockedRetryMs)
            break;
        if (waited == 0 && retrying)
            retrying(QStringLiteral("%1 is in use by another program (%2); trying again for %3 s")
                         .arg(path, windowsErrorText(error))
                         .arg(kBlockedRetryMs / 1000));
        Sleep(kBlockedRetryStepMs);
        waited += kBlockedRetryStepMs;
        error = ERROR_SUCCESS;
    }
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary.c_str());
        fail(path, error);
    }
}

} // namespace

void writeProfileFile(const QString &path, const QByteArray &bytes, bool ownerOnly,
                      const std::function<void(const QString &)> &retrying) {
    if (!ownerOnly) {
        writeWhole(path, bytes, nullptr, retrying);
        return;
    }
    OwnerOnly security;
    if (const DWORD error = security.build(); error != ERROR_SUCCESS)
        throw QuillorError(QStringLiteral("cannot restrict %1 to its owner: %2")
                               .arg(path, windowsErrorText(error))
                               .toStdString());
    writeWhole(path, bytes, security.attributes(), retrying);
}
