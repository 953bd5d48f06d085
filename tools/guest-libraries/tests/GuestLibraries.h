#pragma once
// The libraries built as guests (generated from the build): target name and file.

struct SGuestLibrary {
    const char* target;
    const char* file;
};

// Ends with a row of nulls.
extern const SGuestLibrary kGuestLibraries[];

// The shared and module libraries of the build outside the tests' folders, guests or not: their
// targets, ending with a null.
extern const char* const kLibraryTargets[];
