/*
 * Turns the JSON body of a send request into an ApiSms or a refusal text. Checks run in a fixed
 * order and the first that fails decides the answer, so a caller hears of one fault at a time. The
 * body and its field names are checked first, then each field in turn; fields that may be left out
 * keep the defaults of ApiSms. Nothing is queued or sent here.
 */
#include "api_sms_request.h"

#include "qt_datetime.h"
#include "sms_list_protocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <array>
#include <cmath>

namespace celloblip {

namespace {

constexpr int kMaxIdLength = 64;
constexpr std::size_t kMinNumberDigits = 3;
constexpr std::size_t kMaxNumberDigits = 20;

// A refusal has no SMS and a reason; ParseApiSmsRequest returns the reverse on success, an SMS and
// an empty reason.
ApiSmsRequest Refuse(std::string error) {
    return {std::nullopt, std::move(error)};
}

bool IdCharacter(QChar c) {
    // Spelled out as ASCII ranges because QChar's own letter and digit tests would also let in
    // characters such as "ł".
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
           c == QLatin1Char('_') || c == QLatin1Char('-');
}

// Ids go into the kept files one a line and into the send queue's marker:
// a plain alphabet keeps them from breaking either.
bool GoodId(const QString& id) {
    return !id.isEmpty() && id.size() <= kMaxIdLength &&
           std::all_of(id.begin(), id.end(), IdCharacter);
}

bool GoodNumber(const std::string& number) {
    // The limits apply to what CleanListNumber leaves, not to the text as sent. `digits` only
    // points into `clean`, so `clean` must live as long as it does.
    const std::string clean = CleanListNumber(number);
    std::string_view digits = clean;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    return digits.size() >= kMinNumberDigits && digits.size() <= kMaxNumberDigits &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> RfcTime(const QJsonValue& value) {
    // A value of another JSON type gives nothing, just like a string that is no time, so callers
    // need one refusal for both.
    if (!value.isString()) return std::nullopt;
    return Rfc3339Seconds(value.toString());
}

} // namespace

ApiSmsRequest ParseApiSmsRequest(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Refuse("body is not JSON: " + parseError.errorString().toStdString() +
                      " at offset " + std::to_string(parseError.offset));
    if (!document.isObject()) return Refuse("body is not a JSON object");
    const QJsonObject object = document.object();
    // A new field must be added here as well as read below, or requests that use it are refused;
    // the array size has to grow with it.
    static const std::array<QLatin1String, 10> kFields = {
        QLatin1String("send_at"), QLatin1String("id"),   QLatin1String("device"),
        QLatin1String("number"),  QLatin1String("text"), QLatin1String("flash"),
        QLatin1String("polish"),  QLatin1String("ttl"),  QLatin1String("valid_until"),
        QLatin1String("priority")};
    // A misspelled optional field is refused by name instead of being dropped, which would send
    // the SMS without the setting the caller meant.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (std::find(kFields.begin(), kFields.end(), it.key()) == kFields.end())
            return Refuse("unknown field \"" + it.key().toStdString() + "\"");

    ApiSms sms;
    const QJsonValue id = object.value(QLatin1String("id"));
    // A missing field reads as an undefined value, which is not a string, so this test also makes
    // the id required. Number and text work the same way.
    if (!id.isString() || !GoodId(id.toString()))
        return Refuse("id must be a string of 1 to 64 letters, digits, '.', '_' or '-'");
    sms.id = id.toString().toStdString();

    if (object.contains(QLatin1String("device"))) {
        const QJsonValue device = object.value(QLatin1String("device"));
        const double value = device.toDouble(-1);
        // JSON numbers arrive as double: 2.0 passes, 2.5 fails as its floor is 2. The range is
        // tested before the cast, which is undefined for values an int cannot hold.
        if (!device.isDouble() || value < 0 || value > 3 || std::floor(value) != value)
            return Refuse("device must be a whole number from 0 to 3 (0: the first connected)");
        sms.device = static_cast<int>(value);
    }

    const QJsonValue number = object.value(QLatin1String("number"));
    if (!number.isString()) return Refuse("number must be a string");
    // Kept as the caller wrote it; the cleaned form serves only for the check.
    sms.number = number.toString().toStdString();
    if (!GoodNumber(sms.number))
        return Refuse("number must be 3 to 20 digits after an optional + or 00 (blanks, dashes, "
                      "dots, slashes and brackets are ignored)");

    const QJsonValue text = object.value(QLatin1String("text"));
    if (!text.isString()) return Refuse("text must be a string");
    // Trimmed for this test only, so blanks around a real text stay in the SMS.
    if (text.toString().trimmed().isEmpty()) return Refuse("text must not be empty");
    // QString counts UTF-16 units, so a character outside the basic plane, such as most emoji,
    // counts as two.
    if (text.toString().size() > kApiSmsMaxTextLength)
        return Refuse("text is longer than " + std::to_string(kApiSmsMaxTextLength) +
                      " characters");
    sms.text = text.toString().toStdString();

    // Pairs each field name with the member it fills. A missing field leaves the member alone,
    // while a null is present but not a bool and is refused.
    for (const auto& [name, flag] : {std::pair{QLatin1String("flash"), &sms.flash},
                                     std::pair{QLatin1String("polish"), &sms.polish}}) {
        if (!object.contains(name)) continue;
        const QJsonValue value = object.value(name);
        if (!value.isBool()) return Refuse(std::string(name.data()) + " must be true or false");
        *flag = value.toBool();
    }

    // Both set the end of validity, so having the two would leave open which one counts. The test
    // looks at presence alone, before either value is checked.
    if (object.contains(QLatin1String("ttl")) && object.contains(QLatin1String("valid_until")))
        return Refuse("give ttl or valid_until, not both");
    if (object.contains(QLatin1String("ttl"))) {
        const QJsonValue ttl = object.value(QLatin1String("ttl"));
        const double value = ttl.toDouble(-1);
        // Tests the type, the range and wholeness before the cast, as for the device: 1 is
        // accepted, 0 and 1.5 are not.
        if (!ttl.isDouble() || value < 1 || value > kApiSmsMaxTtl || std::floor(value) != value)
            return Refuse("ttl must be whole seconds from 1 to " + std::to_string(kApiSmsMaxTtl));
        sms.ttl = static_cast<std::int64_t>(value);
    }
    if (object.contains(QLatin1String("valid_until"))) {
        const auto until = RfcTime(object.value(QLatin1String("valid_until")));
        if (!until)
            return Refuse("valid_until must be an RFC 3339 time with its offset, e.g. "
                          "2026-12-18T18:00:00+01:00");
        // Stored as unix seconds, so the caller's offset is gone: 18:00 at +01:00 and 17:00 at Z
        // give the same value.
        sms.validUntil = *until;
    }
    if (object.contains(QLatin1String("send_at"))) {
        const auto at = RfcTime(object.value(QLatin1String("send_at")));
        if (!at)
            return Refuse("send_at must be an RFC 3339 time with its offset, e.g. "
                          "2026-12-18T18:00:00+01:00");
        sms.sendAt = *at;
    }
    if (object.contains(QLatin1String("priority"))) {
        // A value that is not a string reads as an empty one and fails the comparison below, so it
        // needs no type test of its own.
        const QString priority = object.value(QLatin1String("priority")).toString();
        if (priority != QLatin1String("normal") && priority != QLatin1String("high"))
            return Refuse("priority must be \"normal\" or \"high\"");
        sms.high = priority == QLatin1String("high");
    }
    return {sms, {}};
}

} // namespace celloblip
