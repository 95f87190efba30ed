#pragma once
// The small pieces of the phone's view toolkit that plain Qt widgets lack, each in its own header;
// this one brings them all.

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/StackView.h"
#include "platform/ui/View.h"
