/* A C program that uses the library through its header only. Exit status 0 when every
 * check holds; otherwise the number of the first failed check. Run in a directory where
 * it may write "dplrs232.log". */
#include "trelink.h"

#include <stddef.h>
#include <stdio.h>

/* CHECK prints and records a failure only while this is 0. Only the first failure is reported, and
   main returns its number, or 0 when every check holds. */
static int failed = 0;

#define CHECK(n, cond)                                                                                   \
    do {                                                                                                 \
        if (!(cond) && failed == 0) {                                                                    \
            fprintf(stderr, "check %d failed: %s\n", n, #cond);                                          \
            failed = n;                                                                                  \
        }                                                                                                \
    } while (0)

/* Matches the callback type taken by the upgrade registration. It ignores its arguments and
   returns 0, because these checks only exercise registering and unregistering. */
static int upgradeCallback(int link, int length, const uint8_t *data)
{
    (void)link;
    (void)length;
    (void)data;
    return 0;
}

int main(void)
{
    uint16_t major = 0, minor = 0;
    uint32_t line = 0;
    uint8_t byte = 0x7E;
    uint16_t length = 0;
    /* Sized DPL_MAX_MESSAGE so that any message the poll could copy fits. */
    uint8_t buffer[DPL_MAX_MESSAGE];
    DplStats stats;

    CHECK(1, Trelink_GetVer(&major, &minor) == 1 && major == 2 && minor == 2);
    CHECK(2, Trelink_GetVer(NULL, NULL) == 1);
    CHECK(3, Com_Open(0, 115200) == 1);
    CHECK(4, Com_Write(0, 1, &byte) == 1);
    CHECK(5, Com_Read(0, 1, &byte) == 0);
    CHECK(6, Com_GetCts(0, &line) == 1 && line == 1);
    CHECK(7, Com_Open(65, 115200) == 0);
    /* The formatted text "from C 17" must reach the trace file, which ExportsTest reads back after
       the run. */
    CHECK(8, DPL_log("from C %d\n", 17) == 0);
    CHECK(9, Dpl_IsOpen(40) == 0);
    CHECK(10, Dpl_GetStats(40, &stats) == 0);
    CHECK(11, Dpl_GetStats(3, &stats) == 1);
    CHECK(12, Dpl_UpgradeSetAckResponse(3, 1) == 1);
    CHECK(13, Dpl_UpgradePollMsg(3, &length, buffer) == 0);
    CHECK(14, Dpl_UpgradeRegisterCallback(3, upgradeCallback) == 1);
    /* Checks 14 to 16 depend on their order: the first registration succeeds, a repeat while one
       is in place is refused, and NULL is accepted after it. */
    CHECK(15, Dpl_UpgradeRegisterCallback(3, upgradeCallback) == 0);
    CHECK(16, Dpl_UpgradeRegisterCallback(3, NULL) == 1);
    CHECK(17, Dpl_UpgradeSendMsg(3, 1, &byte) == 0); /* the link is not open */
    CHECK(18, Dpl_IpSendMsg(3, 8, 1, &byte) == 0);
    CHECK(19, Com_Close(0) == 0);
    return failed;
}
