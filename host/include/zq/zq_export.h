// Symbol visibility for the host library and for plug-ins.
#pragma once

#if defined(ZQ_BUILDING_HOST)
#define ZQ_API __attribute__((visibility("default")))
#else
#define ZQ_API
#endif

// A plug-in's entry points: the only symbols a plug-in makes visible.
#define ZQ_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
