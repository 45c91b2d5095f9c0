/*
 * Builds handset records by copying each text into its fixed-size field through CopyField, then
 * logs the record as the last step of either constructor.
 */
#include "discovery/Handset.h"

#include "app/RunLog.h"

#include <cstdio>
#include <cstring>

void CHandset::CopyField(char* field, std::size_t size, const char* text)
{
    // A zero size writes nothing, not even a terminator.
    if (size == 0)
        return;
    if (text == nullptr)
        text = "";
    // Longer texts are cut to the field; the field always ends in a terminator.
    const std::size_t length = ::strnlen(text, size - 1);
    // Example: 40 characters into a 32-byte field keep the first 31 and a terminator; strnlen
    // reads at most size - 1 source bytes.
    std::memcpy(field, text, length);
    field[length] = '\0';
}

// The short form leaves every version empty, bars at 2 and the charger unknown, from the member
// initialisers.
CHandset::CHandset(int type, int port, const char* instanceId, int mode)
    : m_nPort(port), m_nType(type), m_nMode(mode)
{
    SetField(m_szInstanceId, instanceId);
    LogDetails();
}

CHandset::CHandset(int type, int port, const char* instanceId, int mode, const char* combinedVersion,
                   const char* appFwVersion, const char* atmegaFwVersion, const char* trxFwVersion,
                   const char* loaderVersion, const char* appHwVersion, const char* trxHwVersion, int bars,
                   int charger)
    : m_nPort(port), m_nCharger(charger), m_nBars(bars), m_nType(type), m_nMode(mode)
{
    SetField(m_szInstanceId, instanceId);
    SetField(m_szCombinedVersion, combinedVersion);
    SetField(m_szAppFwVersion, appFwVersion);
    SetField(m_szAtmegaFwVersion, atmegaFwVersion);
    SetField(m_szTrxFwVersion, trxFwVersion);
    SetField(m_szLoaderVersion, loaderVersion);
    SetField(m_szAppHwVersion, appHwVersion);
    SetField(m_szTrxHwVersion, trxHwVersion);
    LogDetails();
}

CHandset::~CHandset() = default;

void CHandset::LogDetails()
{
    char line[1000];
    LogText("Found handset, details: ");
    // m_nMode is atomic, so its value is taken with load() before it is passed through the
    // variadic call.
    std::snprintf(line, sizeof line, "Type:%d Port:%d Mode:%d", m_nType, m_nPort, m_nMode.load());
    LogText(line);
    std::snprintf(line, sizeof line, "F/w: C:%s App:%s Atm:%s Trx:%s Loa:%s", m_szCombinedVersion, m_szAppFwVersion,
                  m_szAtmegaFwVersion, m_szTrxFwVersion, m_szLoaderVersion);
    LogText(line);
    std::snprintf(line, sizeof line, "H/w: App:%s Trx:%s", m_szAppHwVersion, m_szTrxHwVersion);
    LogText(line);
    std::snprintf(line, sizeof line, "bars:%d chg:%d", m_nBars, m_nCharger);
    LogText(line);
}
