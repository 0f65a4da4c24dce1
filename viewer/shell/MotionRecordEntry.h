#pragma once

#include "viewer/shell/SharedValue.h"

// Motion recording settings of one channel ("MotionRecordPrivate<channel>").
struct MotionRecordEntry {
    SharedNumber<int> EnableMotionRecord;  // 1 = record on the camera's motion signal
    SharedNumber<int> MotionRecordSecond;  // 10, 20, 30 or 60 seconds
    SharedNumber<int> InvokeAlarm;         // 1 = play the alarm sound
    SharedNumber<int> InvokeMail;          // 1 = send the motion e-mail
};
