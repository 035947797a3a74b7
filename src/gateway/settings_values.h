#pragma once

#include "settings_store.h"

#include <string>
#include <string_view>

// The one reading of a setting's value by the table's kind: the window's
// fields, the settings file check and the gateway all take a value through
// here, so what one accepts the others take alike.
namespace celloblip {

/// What is wrong with `value` (UTF-8) for `setting`, in words for the field
/// (UTF-8); empty when the value is good. Blanks around it do not count.
std::string SettingProblem(const SettingDef& setting, std::string_view value);

/// The value the program uses of `stored` (UTF-8): the value itself, trimmed
/// (a choice in lower case), when it is good; the default otherwise.
std::string SettingValueOf(const SettingDef& setting, std::string_view stored);

/// The same, read from the store (code page 1250 in and out).
std::string ReadSettingValue(SettingKey key);
/// A Number setting as the program uses it.
int ReadSettingNumber(SettingKey key);
/// A Flag setting: true for "1".
bool ReadSettingFlag(SettingKey key);

/// A setting each device has of its own ("cello<N>_...").
bool IsPerDevice(const SettingDef& setting);

} // namespace celloblip
