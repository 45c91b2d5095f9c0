// The link exports: open, close, state and statistics.
#include "trelink.h"

#include "ExportGuard.h"
#include "Link.h"

using trelink::Counter;
using trelink::Guarded;
using trelink::Low8;

extern "C" {

// Passes Low8 of the link number to OpenLink and returns what OpenLink returns.
TRELINK_API int Dpl_Open(int link, uint32_t baud)
{
    return Guarded(0, [&] { return trelink::OpenLink(Low8(link), baud); });
}

TRELINK_API int Dpl_Close(int link)
{
    return Guarded(0, [&] { return trelink::CloseLink(Low8(link)); });
}

// Reports 1 only for a link number in 0..kMaxLink whose record has its open flag set; the bound is
// tested first, so LinkAt never sees a number above kMaxLink.
TRELINK_API int Dpl_IsOpen(int link)
{
    return Guarded(0, [&] {
        const std::uint8_t number = Low8(link);
        return number <= trelink::kMaxLink && trelink::LinkAt(number).open.load() ? 1 : 0;
    });
}

// Returns 0 and leaves `stats` untouched for a number above kMaxLink or a null `stats`. Of the
// thirteen counters it copies nine: the Datafax, Upgrade, Stdio and Trxctrl overflow counts are
// not reported.
TRELINK_API int Dpl_GetStats(int link, DplStats* stats)
{
    return Guarded(0, [&] {
        const std::uint8_t number = Low8(link);
        if (number > trelink::kMaxLink || stats == nullptr)
            return 0;
        const trelink::CLink& record = trelink::LinkAt(number);
        stats->dlogOverflows = record.Get(Counter::OverflowDlog);
        stats->tpiOverflows = record.Get(Counter::OverflowTpi);
        stats->ipOverflows = record.Get(Counter::OverflowIp);
        stats->framesAcked = record.Get(Counter::FramesAcked);
        stats->ackTimeouts = record.Get(Counter::AckTimeouts);
        stats->framesFailed = record.Get(Counter::FramesFailed);
        stats->framesReceived = record.Get(Counter::FramesReceived);
        stats->naksSent = record.Get(Counter::NaksSent);
        stats->naksReceived = record.Get(Counter::NaksReceived);
        return 1;
    });
}

} // extern "C"
