#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value encoding of the script requests, over code page 1250 bytes.
namespace celloblip {

/// Writes every control byte, space, DEL, non-ASCII byte and each of
/// " # % & + / : ; < = > ? @ [ \ ] ^ _ ` { | } ~ as "%" and two upper-case
/// hex digits; letters, digits and ! $ ' ( ) * , - . stay as they are. A
/// space becomes %20, never "+".
std::string EncodeUrlValue(std::string_view value);

/// The bytes behind a text written by EncodeUrlValue (any "%XX" is read, other
/// bytes are taken as they are); nothing when a "%" is not followed by two hex
/// digits.
std::optional<std::string> DecodeUrlValue(std::string_view encoded);

} // namespace celloblip
