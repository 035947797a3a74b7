#include "device_families.h"

namespace celloblip::modemsim {
namespace {

constexpr const char* kStandardClip = ",,,,0"; // TS 27.007 7.6 with every optional field

// Where the values come from:
//  [MM]   ModemManager: src/mm-broadband-modem.c (cnmi_sequence), its plugins'
//         unsolicited-result tables (plugins/<vendor>/*.c) and the replies in
//         their tests (plugins/<vendor>/tests, src/tests/test-modem-helpers.c).
//  [PGM]  python-gsmmodem: test/fakemodems.py, one class per real device.
//  [GAM]  gammu: the AT+CNMI=? reply in its AT engine's tests.
//  [SIM]  SIMCom "SIM800 Series AT Command Manual V1.09" (19.3, URCs) and
//         "SIM7500/SIM7600 Series AT Command Manual".
//  [QUE]  Quectel "EC2x&EG9x&EG2x-G&EM05 Series AT Commands Manual" (AT+QINDCFG).
//  [LG]   Xinyuan-LilyGO/T-SIM7600X pull request 41: a SIM7600 board's
//         power-up as it shows on its UART.
//  [CWD]  lukejenkins/cwd documentation/quectel_ec2x_and_eg2x/outputs.md (ATI).
//  [TEL]  Telit "AT Commands Reference Guide" (AT+CNMI=?).
//  [SE]   Sony Ericsson "AT commands for GSM/GPRS phones" developer guidelines.
//  [ERI]  Ericsson T39 "AT Commands" manual (AT+CMER: <mode> 0 or 3, <keyp> 0 or 2).
//  [SIE]  Siemens "MC35 AT Command Set" MC35_ATC_01_V05.00, 4.26 AT+CMER.
std::vector<DeviceFamily> MakeFamilies() {
    return {
        {
            .key = "e173",
            .description = "Huawei E173-class USB stick (the default)",
            // [PGM] HuaweiK3715 / HuaweiE1752 answer AT+CGMI "huawei", ATI in
            // "Name: value" lines. The default configuration keeps the
            // project's own identity texts; choosing the family sets these.
            .manufacturer = "huawei",
            .model = "E173",
            .revision = "11.126.85.00.209",
            .ati = "Manufacturer: huawei\nModel: E173\nRevision: 11.126.85.00.209\n"
                   "+GCAP: +CGSM,+DS,+ES",
            .cnmiTest = "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)", // [GAM] the same reply
            .cmerTest = nullptr,
            .cnmiError = "ERROR",
            .cnmiRefused = {},
            .missing = {},
            .memories = {Memory::SM, Memory::ME},
            .firstIndex = 1,
            .alphaField = AlphaField::Empty, // [MM] "+CMGL: 0,1,,147"
            .clipTail = kStandardClip,       // [PGM] Huawei '+CLIP: "num",145,,,,0'
            .extendedRingAtPowerUp = false,
            .ringEndLines = {},
            .callEndLines = {"NO CARRIER"},
            .hangUpLines = {},
            .bootLines = {}, // a USB stick comes back with echo on and says nothing
            .restartsOnLine = false,
            // [MM] plugins/huawei: ^RSSI, ^BOOT and ^MODE unsolicited lines.
            .noise = {"^RSSI:14", "^BOOT:38170881,0,0,0,72", "^MODE:5,4"},
        },
        {
            .key = "sim800",
            .description = "SIMCom SIM800/SIM900 serial board",
            .manufacturer = "SIMCOM_Ltd",
            .model = "SIMCOM_SIM800L",
            .revision = "Revision:1418B04SIM800L24",
            .ati = "SIM800 R14.18",
            .cnmiTest = "+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)", // [SIM] AT+CNMI=?
            .cmerTest = nullptr,
            .cnmiError = "ERROR",
            .cnmiRefused = {},
            .missing = {},
            .memories = {Memory::SM, Memory::ME},
            .firstIndex = 1,
            // [SIM] AT+CMGL in PDU mode: "<alpha> String type (string should
            // be included in quotation marks)", so an empty one is "".
            .alphaField = AlphaField::Quoted,
            // [SIM] "+CLIP: <number>,<type>,<subaddr>,<satype>,<alphaId>,<CLI validity>"
            // written out in full.
            .clipTail = ",\"\",0,\"\",0",
            .extendedRingAtPowerUp = false,
            .ringEndLines = {"NO CARRIER"},
            .callEndLines = {"NO CARRIER"},
            .hangUpLines = {},
            // [SIM] 19.3: RDY (fixed baud rate), +CFUN, +CPIN, Call Ready and
            // SMS Ready after the phone book and SMS are initialised.
            .bootLines = {"RDY", "+CFUN: 1", "+CPIN: READY", "Call Ready", "SMS Ready"},
            .restartsOnLine = true, // brown-out on a transmit burst: the UART stays
            // [SIM] 19.3: network name and time after AT+CLTS=1.
            .noise = {"+CIEV: 10,\"26003\",\"Orange\",\"Orange\", 0, 0",
                      "*PSUTTZ: 2026,12,18,6,10,0,\"+4\",0", "DST: 0"},
        },
        {
            .key = "sim7600",
            .description = "SIMCom SIM7600 LTE board on a UART",
            .manufacturer = "SIMCOM INCORPORATED",
            .model = "SIMCOM_SIM7600E-H",
            .revision = "SIM7600M22_V2.0",
            .ati = "Manufacturer: SIMCOM INCORPORATED\nModel: SIMCOM_SIM7600E-H\n"
                   "Revision: SIM7600M22_V2.0\n+GCAP: +CGSM",
            .cnmiTest = "+CNMI: (0-2),(0-3),(0,2),(0-2),(0-1)", // [SIM] SIM7600 AT+CNMI=?
            .cmerTest = nullptr,
            .cnmiError = "ERROR",
            .cnmiRefused = {},
            .missing = {},
            .memories = {Memory::SM, Memory::ME},
            .firstIndex = 0, // Qualcomm-based firmware numbers slots from 0
            .alphaField = AlphaField::Empty,
            .clipTail = kStandardClip,
            .extendedRingAtPowerUp = false,
            .ringEndLines = {},
            // [SIM] SIM7600: "VOICE CALL: END: <duration>" before NO CARRIER.
            .callEndLines = {"VOICE CALL: END: 000010", "NO CARRIER"},
            .hangUpLines = {"VOICE CALL: END: 000000"},
            .bootLines = {"RDY", "+CPIN: READY", "SMS DONE", "PB DONE"}, // [LG]
            .restartsOnLine = true,
            .noise = {"+CGEV: ME PDN ACT 1"}, // TS 27.007 10.1.19 after AT+CGEREP
        },
        {
            .key = "quectel",
            .description = "Quectel EC25/EG25 LTE module on USB",
            .manufacturer = "Quectel",
            .model = "EC25",
            .revision = "EC25EFAR06A06M4G",
            .ati = "Quectel\nEC25\nRevision: EC25EFAR06A06M4G", // [CWD] the EG25's ATI
            .cnmiTest = "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)", // [QUE] AT+CNMI=?
            .cmerTest = nullptr,
            .cnmiError = "ERROR",
            .cnmiRefused = {},
            .missing = {},
            .memories = {Memory::SM, Memory::ME},
            .firstIndex = 0,
            .alphaField = AlphaField::Empty,
            .clipTail = kStandardClip,
            .extendedRingAtPowerUp = false,
            .ringEndLines = {},
            .callEndLines = {"NO CARRIER"},
            .hangUpLines = {},
            // [QUE] power-up URCs; SMS and phone book ready as "+QIND:".
            .bootLines = {"RDY", "+CFUN: 1", "+CPIN: READY", "+QUSIM: 1", "+QIND: SMS DONE",
                          "+QIND: PB DONE"},
            .restartsOnLine = false,
            .noise = {"+QIND: \"csq\",20,99", "+QIND: \"act\",\"LTE\""}, // [QUE] AT+QINDCFG
        },
        {
            .key = "cinterion",
            .description = "Cinterion (Siemens) MC35/BGS2 serial terminal",
            .manufacturer = "SIEMENS",
            .model = "MC35i",
            .revision = "REVISION 02.03",
            .ati = "SIEMENS\nMC35i\nREVISION 02.03",
            // [MM] plugins/cinterion/tests: no <mt> 2, <ds> only 0, <bfr> only 1.
            .cnmiTest = "+CNMI: (0,1,2),(0,1),(0,2),(0),(1)",
            .cmerTest = "+CMER: (0-3),(0),(0),(0,2),(0)", // [SIE] AT+CMER
            .cnmiError = "+CMS ERROR: 303",
            .cnmiRefused = {},
            .missing = {},
            .memories = {Memory::SM, Memory::ME},
            .firstIndex = 1,
            .alphaField = AlphaField::Empty,
            .clipTail = kStandardClip,
            .extendedRingAtPowerUp = false,
            .ringEndLines = {},
            .callEndLines = {"NO CARRIER"},
            .hangUpLines = {},
            .bootLines = {"^SYSSTART"}, // [MM] the plugin's sysstart_regex
            .restartsOnLine = true,
            .noise = {"+CIEV: service,1", "+CIEV: signal,3"}, // [MM] ciev_regex, via AT^SIND
        },
        {
            .key = "telit",
            .description = "Telit GE865/GL865 serial module",
            .manufacturer = "Telit",
            .model = "GE865-QUAD",
            .revision = "10.00.146",
            .ati = "Telit",
            .cnmiTest = "+CNMI: (0-3),(0-3),(0,2,3),(0-2),(0,1)", // [TEL]
            .cmerTest = nullptr,
            .cnmiError = "ERROR",
            .cnmiRefused = {},
            .missing = {},
            .memories = {Memory::SM, Memory::ME},
            .firstIndex = 1,
            .alphaField = AlphaField::Empty,
            .clipTail = kStandardClip,
            .extendedRingAtPowerUp = false,
            .ringEndLines = {},
            .callEndLines = {"NO CARRIER"},
            .hangUpLines = {},
            .bootLines = {}, // comes back with echo on
            .restartsOnLine = true,
            .noise = {"#QSS: 1"}, // [MM] plugins/telit: SIM status "#QSS:"
        },
        {
            .key = "wavecom",
            .description = "Wavecom Fastrack serial modem",
            // [PGM] WavecomMultiband900E1800: texts with a leading space.
            .manufacturer = " WAVECOM MODEM",
            .model = " MULTIBAND  900E  1800",
            .revision = "641b09gg.Q2406B",
            .ati = "WAVECOM MODEM",
            .cnmiTest = "+CNMI: (0-3),(0-3),(0-3),(0-2),(0,1)",
            .cmerTest = nullptr,
            .cnmiError = "ERROR",
            .cnmiRefused = {},
            .missing = {},
            .memories = {Memory::SM}, // [PGM] '+CPMS: (("SM","BM","SR"),("SM"))'
            .firstIndex = 1,
            .alphaField = AlphaField::Empty,
            .clipTail = "", // [PGM] '+CLIP: "num",145' after "+CRING: VOICE" (AT+CRC=1)
            .extendedRingAtPowerUp = false,
            .ringEndLines = {"+WIND: 6,1"},
            .callEndLines = {"NO CARRIER", "+WIND: 6,1"}, // [PGM] remote hang-up
            .hangUpLines = {},
            .bootLines = {},
            .restartsOnLine = true,
            .noise = {"+WIND: 4", "+WIND: 7"},
        },
        {
            .key = "qualcomm",
            .description = "Qualcomm-based USB stick (ZTE and others)",
            // [PGM] QualcommM6280 (a ZTE modem).
            .manufacturer = "QUALCOMM INCORPORATED",
            .model = "M6280",
            .revision = "M6280_V1.0.0 M6280_V1.0.0 1 [Sep 4 2008 12:00:00]",
            .ati = "Manufacturer: QUALCOMM INCORPORATED\nModel: M6280\n"
                   "Revision: M6280_V1.0.0 M6280_V1.0.0 1 [Sep 4 2008 12:00:00]",
            .cnmiTest = "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)",
            // [MM] cnmi_sequence: "Many Qualcomm-based devices don't support
            // <ds> of '1', despite reporting they support it", refused as not
            // supported (TS 27.005 +CMS ERROR: 303).
            .cmerTest = nullptr,
            .cnmiError = "+CMS ERROR: 303",
            .cnmiRefused = {{3, 1}},
            // [PGM] ZteK3565Z: its AT+CLAC list names no +CIND and no +CMER
            // (its calls are followed by polling AT+CLCC, as QualcommM6280's).
            .missing = {Feature::Cind, Feature::Cmer},
            .memories = {Memory::SM, Memory::ME},
            .firstIndex = 0,
            .alphaField = AlphaField::Empty,
            .clipTail = kStandardClip, // [PGM] '+CLIP: "num",145,,,,0'
            .extendedRingAtPowerUp = false,
            .ringEndLines = {},
            .callEndLines = {"HANGUP: 1"}, // [PGM] remote hang-up notification
            .hangUpLines = {},
            .bootLines = {},
            .restartsOnLine = false,
            .noise = {"+ZUSIMR:2", "+ZPASR: \"UMTS\""}, // [MM] plugins/zte
        },
        {
            .key = "sonyericsson",
            .description = "Sony Ericsson phone on a data cable",
            .manufacturer = "Sony Ericsson",
            .model = "AAD-3052021-BV",
            .revision = "R1AA008",
            .ati = "Sony Ericsson K750i",
            // [SE] AT+CNMI: <mt> 0, 1 or 3 (no direct delivery), <bfr> 0.
            .cnmiTest = "+CNMI: (2),(0,1,3),(0,2),(0,1),(0)",
            .cmerTest = "+CMER: (0,3),(0,2),(0),(0,1),(0)", // [ERI] AT+CMER
            .cnmiError = "+CMS ERROR: 303",
            .cnmiRefused = {},
            .missing = {},
            .memories = {Memory::SM, Memory::ME},
            .firstIndex = 1,
            .alphaField = AlphaField::Empty,
            .clipTail = kStandardClip,
            .extendedRingAtPowerUp = false,
            .ringEndLines = {},
            .callEndLines = {"NO CARRIER"},
            .hangUpLines = {},
            .bootLines = {}, // the phone restarts behind its cable: echo on again
            .restartsOnLine = true,
            .noise = {"*EMRDY: 1"}, // [MM] plugins/mbm: Ericsson's ready indication
        },
    };
}

} // namespace

const std::vector<DeviceFamily>& DeviceFamilies() {
    static const std::vector<DeviceFamily> families = MakeFamilies();
    return families;
}

const DeviceFamily* FindDeviceFamily(std::string_view key) {
    for (const DeviceFamily& family : DeviceFamilies())
        if (key == family.key) return &family;
    return nullptr;
}

void ApplyDeviceFamily(ModemConfig& config, const DeviceFamily& family) {
    const ModemConfig defaults;
    config.family = family.key;
    config.manufacturer = family.manufacturer;
    config.model = family.model;
    config.revision = family.revision;
    config.identification = {{-1, family.ati}};
    config.probes = defaults.probes;
    config.probe(Feature::Cnmi).text = family.cnmiTest;
    if (family.cmerTest != nullptr) config.probe(Feature::Cmer).text = family.cmerTest;
    for (Feature feature : family.missing)
        config.probe(feature) = ProbeReply{false, {}};
    config.cnmiError = family.cnmiError;
    config.cnmiRefused = family.cnmiRefused;
    config.memories = family.memories;
    config.firstIndex = family.firstIndex;
    config.alphaField = family.alphaField;
    config.clipTail = family.clipTail;
    config.extendedRingAtPowerUp = family.extendedRingAtPowerUp;
    config.ringEndLines = family.ringEndLines;
    config.callEndLines = family.callEndLines;
    config.hangUpLines = family.hangUpLines;
    config.bootLines = family.bootLines;
    config.restartsOnLine = family.restartsOnLine;
    config.noise = family.noise;
}

std::string DeviceFamilyHelp() {
    std::string text =
        "Device families (--family NAME, or family=NAME first in a --config file):\n";
    for (const DeviceFamily& family : DeviceFamilies()) {
        std::string line = std::string("  ") + family.key;
        line.resize(16, ' ');
        text += line + family.description + (family.restartsOnLine ? ", serial" : ", USB") + "\n";
    }
    return text;
}

} // namespace celloblip::modemsim
