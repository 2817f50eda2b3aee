#pragma once
// <windows.h> without the macros that clash with this library's names.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// winbase.h makes Yield() vanish; TThread::Yield is a real call.
#undef Yield
