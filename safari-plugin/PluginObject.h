#pragma once
// The scriptable object that each plug-in instance hands its page: eight methods and five
// read-only properties, each of which converts the page's values and calls one of the plug-in's
// C functions. The object keeps nothing but the instance it was made for.

#include "platform/npapi/npapi.h"

struct PluginObject {
    NPObject header;
    NPP npp;
};

// The class handed to the browser when an instance's object is made.
NPClass* getPluginClass();

extern "C" {
// A new NUL-terminated copy of a string variant's UTF-8 bytes, which the caller frees with
// free(); null for any other variant, for a text that holds a NUL (refused, never cut), or when
// memory cannot be had.
char* newCStringFromNPVariant(const NPVariant* variant);
}
