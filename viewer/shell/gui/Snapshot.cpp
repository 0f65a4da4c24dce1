/*
 * Saves a camera picture, or bytes already encoded, as a file below the recording folder and
 * reports the outcome through the tile services. A picture is encoded first and then takes the
 * same path as bytes. That path builds the wanted name, writes and syncs a temporary file, links
 * it to the first free name and removes the temporary name. The temporary file lies in the target
 * directory because a hard link cannot cross file systems.
 */
#include "viewer/shell/gui/Snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/FileDescriptor.h"
#include "platform/Files.h"
#include "viewer/shell/TileServices.h"

namespace ws {
namespace {

constexpr int kJpegQuality = 90;
constexpr int kMaxNameTries = 1000;

// Counter 1 is the plain name; counter 2 turns "a.jpg" into "a (2).jpg". The path must contain
// ".jpg", which SnapshotFileName ensures, or substr would throw.
std::string WithCounter(const std::string& path, int counter) {
    if (counter <= 1) {
        return path;
    }
    const std::size_t dot = path.rfind(".jpg");
    return path.substr(0, dot) + " (" + std::to_string(counter) + ")" + path.substr(dot);
}

// Gives the complete temporary file the first free name; false when none could be had.
bool LinkToFreeName(const std::string& temporary, const std::string& wanted, std::string& used) {
    for (int counter = 1; counter <= kMaxNameTries; ++counter) {
        const std::string candidate = WithCounter(wanted, counter);
        // link fails with EEXIST where rename would replace the file, so testing for a free name
        // and taking it are one atomic step.
        if (::link(temporary.c_str(), candidate.c_str()) == 0) {
            used = candidate;
            return true;
        }
        // Only a taken name is worth another try; other errors would meet the next candidate too.
        // errno stays set for the caller's message.
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

}  // namespace

std::string SnapshotNamePart(const std::string& cameraName) {
    constexpr std::string_view kReplaced = "*|:\"<>?/\\.";
    std::string part = cameraName;
    for (char& c : part) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
        // characters; unsigned, they pass unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (kReplaced.find(c) != std::string_view::npos || u < 0x20 || u == 0x7F) {
            c = '_';
        }
    }
    return part;
}

std::string SnapshotFileName(const std::string& recordFolder, int channel,
                             const std::string& cameraName, const std::tm& t) {
    char stamp[64];
    // tm counts years from 1900 and months from 0, so 124 and 0 print as 2024-01.
    std::snprintf(stamp, sizeof stamp, "_%d-%02d-%02d_%02d-%02d-%02d.jpg", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::string folder = recordFolder;
    // "/rec//" becomes "/rec"; the size test keeps a lone "/" from becoming empty.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder + "/Data/Snapshot/Camera " + std::to_string(channel + 1) + "/" +
           SnapshotNamePart(cameraName) + stamp;
}

bool EncodeJpeg(const QImage& picture, int width, int height, std::string& jpeg) {
    if (picture.isNull() || width <= 0 || height <= 0 || width > picture.width() ||
        height > picture.height() ||
        (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32)) {
        return false;
    }
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) {
        return false;
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // TJPF_BGRX matches the little-endian byte order of both accepted formats and ignores the
    // fourth byte. Passing bytesPerLine as the pitch lets a width below the picture's own crop
    // each row. The library allocates the buffer, so tjFree releases it whether or not encoding
    // worked.
    const int result =
        tjCompress2(handle, picture.constBits(), width, static_cast<int>(picture.bytesPerLine()),
                    height, TJPF_BGRX, &buffer, &size, TJSAMP_420, kJpegQuality, TJFLAG_FASTDCT);
    if (result == 0) {
        jpeg.assign(reinterpret_cast<const char*>(buffer), size);
    }
    tjFree(buffer);
    tjDestroy(handle);
    return result == 0;
}

int SaveSnapshotBytes(const uint8_t* data, std::size_t length, const SnapshotTarget& target,
                      TileServices& services, std::string* savedPath) {
    const auto folder = services.RecordPath();
    if (!folder) {
        services.ShowMessage(services.Text("MessageBox", "Message_RecordingSpaceFull"));
        return 0;
    }
    std::tm local{};
    const std::time_t when = target.when != 0 ? target.when : std::time(nullptr);
    localtime_r(&when, &local);
    const std::string wanted = SnapshotFileName(*folder, target.channel, target.cameraName, local);
    const std::string directory = wanted.substr(0, wanted.rfind('/'));

    std::string temporary = directory + "/.snapshot-XXXXXX";
    // mkostemp writes the chosen name into the string itself, so the later link and unlink calls
    // use the real file. A missing directory fails here.
    platform::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        services.ShowMessage(services.Text("ErrorMessage", "Path_Error"));
        return -1;
    }
    ::fchmod(fd.get(), 0644);
    const bool written =
        platform::writeAll(fd.get(), {reinterpret_cast<const char*>(data), length}) &&
        ::fsync(fd.get()) == 0;
    // Kept now because close may change errno.
    const int writeError = errno;
    // The close result counts as well, since some file systems report a failed write only then.
    const bool closed = fd.close();
    std::string used;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        services.ShowMessage(std::strerror(written ? errno : writeError));
        return -1;
    }
    const bool linked = LinkToFreeName(temporary, wanted, used);
    // Kept before unlink can overwrite it.
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (!linked) {
        services.ShowMessage(std::strerror(linkError));
        return -1;
    }
    if (savedPath != nullptr) {
        *savedPath = used;
    }
    services.ShowMessage(services.Text("WardenscopeDlg", "Button_SnapShot") + " : " + used);
    return 0;
}

int SaveSnapshotPicture(const QImage& picture, int width, int height, const SnapshotTarget& target,
                        TileServices& services, std::string* savedPath) {
    // Asked before encoding so that no work is done without space; SaveSnapshotBytes asks again
    // for the folder it uses.
    if (!services.RecordPath()) {
        services.ShowMessage(services.Text("MessageBox", "Message_RecordingSpaceFull"));
        return 0;
    }
    std::string jpeg;
    if (!EncodeJpeg(picture, width, height, jpeg)) {
        services.ShowMessage("CImage Save Failed");
        return 1;
    }
    // The result is dropped because the call has already shown its own message.
    SaveSnapshotBytes(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), target, services,
                      savedPath);
    return 1;
}

}  // namespace ws
