#pragma once

#include "ui/devicesdlg.h"

struct BrightnessScheduleOperations;

// The editors the devices dialog opens (schedule editor, layer and preset editor, raw command
// sender), connected to the operations the server messages use.
namespace EditorHooks {

DevicesDlg::Hooks make();
// The schedule operations of the brightness dialog; `dialog` receives the sensor readings and
// any failure to store a schedule.
BrightnessScheduleOperations scheduleOperations(QWidget* dialog);

} // namespace EditorHooks
