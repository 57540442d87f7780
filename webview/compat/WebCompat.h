#pragma once

// The editor writes vrweb::WebSliderRelay and so on: the framework's own web classes where it
// has them, this layer where it does not.
#include <juce_core/juce_core.h>

#if JUCE_MAJOR_VERSION >= 8
namespace vrweb = juce;
#else
 #include "webview/compat/WebBrowserComponent.h"
 #include "webview/compat/WebComboBoxParameterAttachment.h"
 #include "webview/compat/WebSliderParameterAttachment.h"
 #include "webview/compat/WebToggleButtonParameterAttachment.h"
namespace vrweb = vr::webcompat;
#endif
