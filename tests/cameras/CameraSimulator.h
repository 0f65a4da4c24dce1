#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace ws::test {

// One camera_sim.py process on free loopback ports, ended at destruction.
class CameraSimulator {
  public:
    struct Camera {
        std::string name;
        std::string family;
        int kind = 0;
        int port = 0;
        int web = 0;
    };

    // Each entry is one --camera option text, e.g. "name=pull,kind=3,password=pw".
    // Fixed ports may be given in the texts (to restart on the same ports).
    explicit CameraSimulator(const std::vector<std::string>& cameras, int controlPort = 0);
    ~CameraSimulator();
    CameraSimulator(const CameraSimulator&) = delete;
    CameraSimulator& operator=(const CameraSimulator&) = delete;

    bool Running() const { return pid_ > 0 && control_ > 0; }
    const Camera& At(const std::string& name) const { return cameras_.at(name); }
    int ControlPort() const { return control_; }
    // One control command; returns the answer line ("ok", JSON or "error ...").
    std::string Command(const std::string& line) const;
    // A counter of the camera's stats ("logins", "frames", ...).
    int Stat(const std::string& camera, const std::string& key) const;
    void Stop();

  private:
    pid_t pid_ = -1;
    int control_ = 0;
    std::map<std::string, Camera> cameras_;
};

}  // namespace ws::test
