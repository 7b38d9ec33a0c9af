// Everything a screen needs from the control toolkit.
#pragma once

#include "ui/button.h"
#include "ui/color_picker.h"
#include "ui/containers.h"
#include "ui/control.h"
#include "ui/label.h"
#include "ui/option_list.h"
#include "ui/popup.h"
#include "ui/range.h"
#include "ui/text_field.h"
#include "ui/text_util.h"
#include "ui/theme.h"
