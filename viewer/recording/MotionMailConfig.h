#pragma once

#include <string>

#include "viewer/recording/MotionMail.h"
#include "viewer/shell/ConfigBlock.h"

namespace ws::recording {

// The e-mail alert settings of a settings block, copied out for one motion e-mail.
// A port outside 1 to 65535 becomes the default SMTP port.
MotionMailSettings MotionMailSettingsFrom(const ConfigBlock& settings);

// The motion e-mail of WardenscopeDlg::SendMotionMail: reads the mail settings of the
// block and starts the send on a thread of the sender, so the caller never waits for
// the server. Always 0; the outcome is only traced.
int SendMotionMail(MotionMailSender& sender, const ConfigBlock& settings,
                   const std::string& filePath);

}  // namespace ws::recording
