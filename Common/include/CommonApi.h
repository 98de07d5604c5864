// Export control of the common library: everything not marked COMMON_API stays hidden.
#pragma once

#if defined(_WIN32)
#if defined(COMMON_BUILD)
#define COMMON_API __declspec(dllexport)
#else
#define COMMON_API __declspec(dllimport)
#endif
#else
#define COMMON_API __attribute__((visibility("default")))
#endif
