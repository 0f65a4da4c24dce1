#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace ws {

class TileServices;

// The camera name as a file-name part: * | : " < > ? / \ . and control characters
// become underscores.
std::string SnapshotNamePart(const std::string& cameraName);

// "<folder>/Data/Snapshot/Camera <channel+1>/<name>_<Y>-<MM>-<DD>_<hh>-<mm>-<ss>.jpg".
std::string SnapshotFileName(const std::string& recordFolder, int channel,
                             const std::string& cameraName, const std::tm& localTime);

// Encodes the top-left width x height pixels of a 32-bit picture as JPEG.
bool EncodeJpeg(const QImage& picture, int width, int height, std::string& jpeg);

// Where and how a channel's snapshots are saved.
struct SnapshotTarget {
    int channel = 0;
    std::string cameraName;
    std::time_t when = 0;  // 0: now
};

// Writes the bytes as the channel's next snapshot file. A file of that name is never
// replaced (the name gets " (2)", " (3)", ...); the data is written to a temporary file
// that takes the final name only when complete. Shows the outcome. 0 when saved or no
// folder had space, -1 on a file error. The saved path is returned in `savedPath`.
int SaveSnapshotBytes(const uint8_t* data, std::size_t length, const SnapshotTarget& target,
                      TileServices& services, std::string* savedPath = nullptr);

// Encodes the picture and saves it as above: 1 when saved or on a file error
// (shown), 0 when no recording folder has space.
int SaveSnapshotPicture(const QImage& picture, int width, int height, const SnapshotTarget& target,
                        TileServices& services, std::string* savedPath = nullptr);

}  // namespace ws
