#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The viewer's one way to show a message box, callable from any thread and from code
// without Qt. There is no program-wide service: code that shows boxes takes the service it
// is given (the program makes its own at start and the main window hands it to the
// channels, recorders, tiles and dialogs it makes); tests give the headless form.
namespace ws {

enum class MessageBoxButtons { Ok, OkCancel, YesNo };
enum class MessageBoxAnswer { Ok, Cancel, Yes, No };

class MessageBoxService {
  public:
    virtual ~MessageBoxService() = default;

    // Shows the box and waits for the answer (modal to the caller).
    virtual MessageBoxAnswer show(std::string_view text, std::string_view caption,
                                  MessageBoxButtons buttons) = 0;
    // Shows the box without waiting for it (a worker that must not block).
    virtual void post(std::string_view text, std::string_view caption) = 0;
};

// Records every text and answers at once with the first button.
class HeadlessMessageBoxService : public MessageBoxService {
  public:
    struct Record {
        std::string caption;
        std::string text;
    };

    MessageBoxAnswer show(std::string_view text, std::string_view caption,
                          MessageBoxButtons buttons) override {
        record(text, caption);
        return buttons == MessageBoxButtons::YesNo ? MessageBoxAnswer::Yes : MessageBoxAnswer::Ok;
    }
    void post(std::string_view text, std::string_view caption) override { record(text, caption); }

    std::vector<Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> shown;
        for (const Record& box : records()) {
            shown.push_back(box.text);
        }
        return shown;
    }

  protected:
    virtual void record(std::string_view text, std::string_view caption) {
        std::lock_guard lock(mutex_);
        records_.push_back({std::string(caption), std::string(text)});
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace ws
