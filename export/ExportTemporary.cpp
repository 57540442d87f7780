#include "ExportTemporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{
constexpr const char* kPrefix = ".gainsteer-export-";
constexpr const char* kSuffix = ".tmp";
constexpr int kDigits = 16;
constexpr int kAttempts = 16;

juce::String randomDigits()
{
    auto& random = juce::Random::getSystemRandom();
    const auto value = (static_cast<juce::uint64> (static_cast<juce::uint32> (random.nextInt())) << 32)
                     | static_cast<juce::uint32> (random.nextInt());
    return juce::String::toHexString (static_cast<juce::int64> (value)).paddedLeft ('0', kDigits);
}
} // namespace

bool ExportTemporary::isTemporaryName (const juce::String& name)
{
    const auto prefix = static_cast<int> (std::strlen (kPrefix));
    const auto suffix = static_cast<int> (std::strlen (kSuffix));

    return name.length() == prefix + kDigits + suffix && name.startsWith (kPrefix) && name.endsWith (kSuffix)
        && name.substring (prefix, prefix + kDigits).containsOnly ("0123456789abcdef");
}

ExportTemporary::ExportTemporary (const juce::File& folder)
{
    removeLeftovers (folder);

    for (int attempt = 0; attempt < kAttempts && descriptor < 0; ++attempt)
    {
        const auto candidate = folder.getChildFile (kPrefix + randomDigits() + kSuffix);
        const auto handle = ::open (candidate.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (handle < 0)
        {
            if (errno == EEXIST)
                continue;

            return;
        }

        // Another export's clean-up may have taken the file for a leftover before the lock: it is
        // gone or about to go then, and another name is tried. Where the file system has no locks,
        // the file goes unlocked, and no clean-up can take it either.
        const auto locked = ::flock (handle, LOCK_EX | LOCK_NB) == 0;
        const auto takenByAnother = ! locked && errno == EWOULDBLOCK;
        struct stat status;

        if (! takenByAnother && ::fstat (handle, &status) == 0 && status.st_nlink > 0)
        {
            descriptor = handle;
            file = candidate;
        }
        else
        {
            ::close (handle);
        }
    }
}

ExportTemporary::~ExportTemporary()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

void ExportTemporary::removeLeftovers (const juce::File& folder)
{
    auto* directory = ::opendir (folder.getFullPathName().toRawUTF8());

    if (directory == nullptr)
        return;

    while (const auto* entry = ::readdir (directory))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name);

        if (! isTemporaryName (name))
            continue;

        const auto path = folder.getChildFile (name).getFullPathName();
        const auto handle = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (handle < 0)
            continue;

        // Only a regular file that is still the one at that name, and that no running export holds.
        struct stat opened, named;

        if (::fstat (handle, &opened) == 0 && S_ISREG (opened.st_mode) && ::flock (handle, LOCK_EX | LOCK_NB) == 0
            && ::lstat (path.toRawUTF8(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlink (path.toRawUTF8());

        ::close (handle);
    }

    ::closedir (directory);
}
