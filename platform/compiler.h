// Attributes that g++ and clang spell differently.
#pragma once

// Keeps a function out of interprocedural analysis: g++'s noipa. clang has
// no such attribute; noinline is the nearest it has.
#if defined(__clang__)
#define KORVO_NOIPA noinline
#else
#define KORVO_NOIPA noipa
#endif
