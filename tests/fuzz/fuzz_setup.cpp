// The console's setup block as a console (or something posing as one) sends it, and
// the owner's words for a change, as vpctl and the Console Setup dialog take them.
//
// Input: the setup block (its size in bytes), the archive temperature logging byte,
// then "KEY=VALUE" items, one per line.
//
// What must hold:
//  - any block decodes, and what it decodes to is stable: once encoded, encoding and
//    decoding again gives the same setup, in words and in bytes;
//  - every setting shown in words, given back as it is shown, is either refused with a
//    reason or accepted as no change at all (no EEPROM write, no command): what
//    `config` prints and `config set` takes must mean the same;
//  - any items are either refused with a reason, or give a plan whose EEPROM writes lie
//    inside the setup block (or are the one logging byte), carry at least one byte, and
//    turn the console's block into the target's.
#include "FuzzSupport.h"

#include "uVpSetup.h"

#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size() && lines.size() < 16) {
        const size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty())
            lines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::string Words(const TVpSetup& s) {
    std::string all;
    for (const TVpSetupText& t : DescribeSetup(s))
        all += t.Key + "=" + t.Value + " (" + t.Words + ")\n";
    return all;
}

// A console may hold bytes that disagree with each other (hemisphere bits against the
// location's signs): encoding settles them once, and from then on nothing moves.
void CheckStable(const TVpSetup& s) {
    TVpSetup once, twice;
    FUZZ_CHECK(once.Decode(s.EncodeBlock(), s.EncodeLogAvgTemp()), "an encoded setup decodes");
    FUZZ_CHECK(twice.Decode(once.EncodeBlock(), once.EncodeLogAvgTemp()), "an encoded setup decodes");
    FUZZ_CHECK(Words(twice) == Words(once), "an encoded setup decodes to the same settings");
    FUZZ_CHECK(twice.EncodeBlock() == once.EncodeBlock(), "encoding a decoded setup is stable");
}

// The plan's EEPROM writes turn the console's block into the target's: the interval
// (SETPER) and the elevation (BAR=) excepted, which have commands of their own.
void CheckWrites(const TVpSetup& current, const TVpSetupPlan& plan) {
    std::string block = current.EncodeBlock();
    for (const TVpSetupStep& step : plan.Steps) {
        if (step.Kind != TVpSetupStep::EepromWrite)
            continue;
        FUZZ_CHECK(!step.Bytes.empty(), "an EEPROM write carries bytes");
        if (step.Address == TVpSetup::kLogAvgTemp) {
            FUZZ_CHECK(step.Bytes.size() == 1, "the temperature logging write is one byte");
            continue;
        }
        FUZZ_CHECK(step.Address >= TVpSetup::kBlockStart, "an EEPROM write starts inside the setup block");
        FUZZ_CHECK(step.Address + step.Bytes.size() - 1 <= TVpSetup::kBlockEnd,
                   "an EEPROM write ends inside the setup block");
        block.replace(step.Address - TVpSetup::kBlockStart, step.Bytes.size(), step.Bytes);
    }
    TVpSetup target = plan.Target;
    target.ArchiveMinutes = current.ArchiveMinutes;
    target.ElevationFeet = current.ElevationFeet;
    FUZZ_CHECK(block == target.EncodeBlock(), "the writes make the target's block");
    // A console whose hemisphere bits agree with its location keeps them agreeing.
    if (current.SetupBits == current.SetupBitsForLocation())
        FUZZ_CHECK(plan.Target.SetupBits == plan.Target.SetupBitsForLocation(),
                   "the target's hemisphere bits follow its location");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    std::string block;
    for (int i = 0; i < TVpSetup::kBlockSize; ++i)
        block.push_back(static_cast<char>(in.Byte()));
    const uint8_t logAvgTemp = in.Byte();
    TVpSetup setup;
    FUZZ_CHECK(setup.Decode(block, logAvgTemp), "a whole block decodes");
    CheckStable(setup);

    // What the console holds, given back as shown.
    for (const TVpSetupText& t : DescribeSetup(setup)) {
        if (!t.Settable)
            continue;
        TVpSetupPlan plan;
        std::string error;
        if (!PlanSetupChanges(setup, {t.Key + "=" + t.Value}, plan, error)) {
            FUZZ_CHECK(!error.empty(), "a refusal gives its reason");
            continue;
        }
        FUZZ_CHECK(plan.Steps.empty(), "a setting given back as shown changes nothing");
        FUZZ_CHECK(!plan.LosesArchive && !plan.LosesHighsLows, "a setting given back as shown loses nothing");
    }

    // Whatever an owner might type.
    const std::vector<std::string> items = Lines(in.Rest());
    if (items.empty())
        return 0;
    TVpSetupPlan plan;
    std::string error;
    if (!PlanSetupChanges(setup, items, plan, error)) {
        FUZZ_CHECK(!error.empty(), "a refusal gives its reason");
        return 0;
    }
    CheckWrites(setup, plan);
    CheckStable(plan.Target);
    return 0;
}
