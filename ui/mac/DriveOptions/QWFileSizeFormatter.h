#pragma once
// The formatter of the file info window's size field: "1.5 KB (1536 B)", the count scaled
// to the largest unit of B, KB, MB, GB and TB (factors of 1024) that is not above it.

#include <string>

#include "platform/appkit/ObjectValue.h"

class QWFileSizeFormatter : public appkit::CFormatter {
public:
    // The value's long long value in bytes; nil counts as 0.
    std::string StringForObjectValue(const appkit::CObjectValue& value) const override;
    // Keeps the text itself as the object value; never fails.
    bool GetObjectValue(appkit::CObjectValue* value, const std::string& text, std::string* error) const override;

    static std::string FormatBytes(long long bytes);
};
