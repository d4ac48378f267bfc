// The transport's packet matcher: an arbitrary byte stream, cut into arbitrary
// chunks, read against a list of packet definitions taken from the input, with
// the reader asking for packet after packet (as the LOOP stream and the
// multi-line replies do) until the stream ends and the time-out closes the read.
//
// Input: one byte for the number of definitions (1 to 4), each definition as
// start text, end text (up to 4 and 3 bytes) and a length byte; one byte that
// seeds the chunk sizes; then the stream.
//
// What must hold:
//  - where the chunks are cut changes nothing: the packets delivered, their
//    order and the text of the final time-out are those of the stream arriving
//    in one piece (and byte by byte);
//  - every packet delivered begins with the start text of a definition and is
//    complete by that definition: of its length, or ending in its end text;
//  - every packet is a piece of the stream, after the previous one, so no byte
//    is invented, repeated or taken out of order;
//  - the receive buffer never holds more than was received.
#include "FuzzSupport.h"

#include "LinkTestComm.h"
#include "uSharedTimer.h"
#include "uVirtualClock.h"

#include <vector>

namespace {

constexpr uint32_t kReadTimeoutMs = 4000;
constexpr size_t kMaxStream = 512;

struct TDelivered {
    std::string Data;
    std::string Error;
    bool operator==(const TDelivered& o) const { return Data == o.Data && Error == o.Error; }
};

struct TRun {
    std::vector<TDelivered> Packets;
    size_t MaxBuffer = 0;
};

// Feeds the stream in the given chunk sizes (cycled) and collects what the reader receives.
TRun Read(const std::vector<TCommPktDef>& defs, const std::string& stream,
          const std::vector<size_t>& chunks) {
    TVirtualClock clock;
    TSharedTimer::ResetInstance();
    clock.Install();
    TRun run;
    {
        TLinkTestComm comm;
        for (const TCommPktDef& d : defs)
            comm.AddPktDef(d);
        comm.OnRead = TCommReadEvent(
            [&](TComm*, const std::string& data, const std::string& error, bool& keepReading, uint32_t&) {
                run.Packets.push_back({data, error});
                // Read on after every packet; the time-out ends it.
                keepReading = error.empty();
            });
        comm.ReadString(kReadTimeoutMs);
        size_t pos = 0, c = 0;
        while (pos < stream.size()) {
            const size_t n = std::min(chunks[c++ % chunks.size()], stream.size() - pos);
            comm.Arrive(std::string_view(stream).substr(pos, n));
            pos += n;
            run.MaxBuffer = std::max(run.MaxBuffer, comm.RxBuffer.size());
            FUZZ_CHECK(comm.RxBuffer.size() <= pos, "the buffer holds no more than was received");
        }
        clock.Advance(kReadTimeoutMs + 1);
    }
    TSharedTimer::ResetInstance();
    return run;
}

bool CompleteBy(const std::string& data, const TCommPktDef& d) {
    if (data.compare(0, d.StartText.size(), d.StartText) != 0)
        return false;
    const size_t body = data.size() - d.StartText.size();
    // A length no longer than the start text is reached by the start text alone.
    if (d.Length > 0 && data.size() == std::max<size_t>(static_cast<size_t>(d.Length), d.StartText.size()))
        return true;
    return !d.EndText.empty() && body >= d.EndText.size() &&
           data.compare(data.size() - d.EndText.size(), d.EndText.size(), d.EndText) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    std::vector<TCommPktDef> defs(1 + in.Byte() % 4);
    for (TCommPktDef& d : defs) {
        d.StartText = in.Text(4);
        d.EndText = in.Text(3);
        d.Length = static_cast<int8_t>(in.Byte()); // negative lengths are tried too
    }
    const uint8_t seed = in.Byte();
    // Long streams add nothing the short ones do not show, and are read three times
    // (byte by byte once): 512 bytes hold four of the longest packets a definition
    // can ask for (a 4-byte start text and 127 bytes), with room for junk between.
    const std::string stream = in.Rest().substr(0, kMaxStream);

    std::vector<size_t> chunks;
    for (size_t i = 0; i < 16; ++i)
        chunks.push_back(1 + (seed * (i + 7) + i * i) % 23);

    const TRun whole = Read(defs, stream, {stream.size() + 1});
    const TRun cut = Read(defs, stream, chunks);
    const TRun bytes = Read(defs, stream, {1});
    FUZZ_CHECK(cut.Packets == whole.Packets, "chunking changes nothing");
    FUZZ_CHECK(bytes.Packets == whole.Packets, "byte-by-byte arrival changes nothing");

    FUZZ_CHECK(!whole.Packets.empty() && whole.Packets.back().Error == kCommTimedOut,
               "the read ends with the time-out");
    size_t from = 0;
    for (size_t i = 0; i < whole.Packets.size(); ++i) {
        const TDelivered& p = whole.Packets[i];
        const bool last = i + 1 == whole.Packets.size();
        FUZZ_CHECK(last || p.Error.empty(), "only the time-out carries an error");
        if (!last) {
            bool complete = false;
            for (const TCommPktDef& d : defs)
                complete = complete || CompleteBy(p.Data, d);
            FUZZ_CHECK(complete, "a delivered packet is complete by a definition");
        }
        if (p.Data.empty())
            continue;
        const size_t at = stream.find(p.Data, from);
        FUZZ_CHECK(at != std::string::npos, "a packet is a piece of the stream after the one before");
        from = at + p.Data.size();
    }
    return 0;
}
