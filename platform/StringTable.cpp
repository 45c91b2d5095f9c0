/*
 * Serves the string table from a constant array of id and text pairs compiled into the program.
 * LoadString scans that array from the start and copies the matching text into the caller's
 * string. Nothing is loaded at run time, so lookups need no locking and cannot fail except on an
 * unknown id.
 */
#include "platform/StringTable.h"

#include "resources/StringIds.h"

namespace platform {

namespace {

// The text points at a wide string literal with static storage, so an entry never dangles and
// copying it is the only work a lookup does.
struct Entry {
    unsigned id;
    const wchar_t* text;
};

// "serivce" is the product's own spelling; the texts are shown exactly as shipped.
constexpr Entry kStrings[] = {
    {IDS_ABOUTBOX, L"&About Tessary Dravik Push-to-Talk Software Upgrade Tool"},
    {IDS_NO_FIRMWARE_IMAGE, L"No firmware image to program!"},
    {IDS_UNSUPPORTED_HARDWARE,
     L"Upgrade failed as upgrade tool does not support this handset hardware version. Click \"Exit\" to close "
     L"upgrade tool and contact your serivce provider for availability of the appropriate upgrade tool."},
    {IDS_RECONNECT_HANDSET,
     L"Please disconnect handset from USB, remove and replace battery, power handset on, click \"Exit\" box to "
     L"close, reconnect USB, re-open and run the upgrade tool by clicking \"Start\"."},
    {IDS_TOO_MANY_HANDSETS,
     L"Upgrade failed due to too many Tessary handsets detected, please disconnect all but one. Click \"Exit\" "
     L"box to close, re-open and run the upgrade tool by clicking \"Start\"."},
    {IDS_CANNOT_LOCATE_HANDSET,
     L"Upgrade failed due to inability to locate handset - please disconnect handset from USB, remove and "
     L"replace battery, power handset on, click \"Exit\", reconnect USB, then re-open and re-run the upgrade "
     L"tool by clicking \"Start\"."},
    {IDS_REASON_CANNOT_LOCATE, L"cannot locate handset."},
    {IDS_REASON_NON_SUPPORTED, L"non-supported devices."},
    {IDS_REASON_EXTRA_HANDSETS, L"extra handsets detected."},
    {IDS_DISCONNECT_DEVICES,
     L"Please disconnect any non-essential USB devices, turn off Bluetooth on the PC, click \"Exit\" to close "
     L"the upgrade tool, and re-open and run the upgrade tool by clicking \"Start\" to try again."},
};

} // namespace

bool LoadString(unsigned id, std::wstring& text)
{
    // Linear scan in array order; if an id were listed twice, the first entry would be the one
    // returned.
    for (const Entry& entry : kStrings) {
        if (entry.id == id) {
            text = entry.text;
            return true;
        }
    }
    return false;
}

} // namespace platform
