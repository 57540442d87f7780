/*
 * Covers the processor's saved-state block: an 8-byte header of a magic int and a little-endian
 * length, then single-line XML with a PARAMETERS root, then a zero byte. Blocks are built by hand
 * with wrapXml and restored with setStateInformation into a processor that moveAway has taken off
 * every default, so any change shows. A restore either takes a state whole or leaves values,
 * display mode and program as they were. Within an accepted state, missing values return to
 * defaults, out-of-range ones are clamped, bools are snapped, and a value or program that does not
 * read as a usable number is left alone. Deep nesting is refused, also on a 1 MB thread stack.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
// Writes the magic int and the length with writeInt, which JUCE writes little-endian, then the
// text's UTF-8 bytes; with trailingZero the length counts the zero too, so 10 text bytes give a
// length of 11.
juce::MemoryBlock wrapXml (const juce::String& xmlText, bool trailingZero = true)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    const auto text = xmlText.toRawUTF8();
    // strlen counts UTF-8 bytes, not characters, which is what the length field holds.
    const auto length = (int) strlen (text);
    out.writeInt (length + (trailingZero ? 1 : 0));
    out.write (text, (size_t) length);

    if (trailingZero)
        out.writeByte (0);

    return out.getMemoryBlock();
}

juce::String stateText (const juce::MemoryBlock& block)
{
    // Skips the 8 header bytes and drops the last byte, the trailing zero, so it suits only blocks
    // that end in one.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// A processor moved away from every default, in a non-default program and display mode.
void moveAway (GainsteerProcessor& processor)
{
    // Each value differs from its default: program 5, target -24.5 against -18, ceiling -6 against
    // -1, limiter off, bypass on, mode Read, display advanced.
    processor.setCurrentProgram (5);
    setPlain (processor, "target", -24.5f);
    setPlain (processor, "ceiling", -6);
    setPlain (processor, "limiter", 0);
    setPlain (processor, "bypass", 1);
    setPlain (processor, "mode", 1);
    processor.setUiMode ("advanced");
}

// Restores a state in which `id` has the value text `text` and "rangeUp" is 2 into a processor moved
// away from its defaults; expects `id` to keep its value and the rest to be restored as usual.
// Answers the values after the restore.
std::map<std::string, float> expectRestoreLeavesAlone (const char* id, const char* text)
{
    GainsteerProcessor processor;
    moveAway (processor);
    const auto before = plainValues (processor);

    // rangeUp at 2, against its default of 6, shows that the rest of the state was restored.
    const auto block = wrapXml (juce::String ("<PARAMETERS><PARAM id=\"") + id + "\" value=\"" + text
                                + "\"/><PARAM id=\"rangeUp\" value=\"2\"/></PARAMETERS>");
    processor.setStateInformation (block.getData(), (int) block.getSize());

    auto after = plainValues (processor);
    // before.at throws on an unknown id, where operator[] would quietly add a zero entry.
    EXPECT_EQ (after[id], before.at (id));
    EXPECT_NEAR (after["rangeUp"], 2.0f, 1e-4f);
    return after;
}
} // namespace

TEST (SavedState, ByteLayoutIsMagicLengthSingleLineXmlAndZero)
{
    GainsteerProcessor processor;
    processor.setUiMode ("advanced");
    const auto block = savedState (processor);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());

    // At least one byte of text must sit between the header and the zero.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    // The saved length counts the text alone: the block's size minus the 8 header bytes and the
    // zero, which sits right after the text.
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[8 + length], 0);

    const auto text = stateText (block);
    // The root carries uiMode, stateVersion and program as attributes, on the same line as the XML
    // declaration.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS uiMode=\"advanced\" stateVersion=\"1\" program=\"1\">"));
    EXPECT_TRUE (text.endsWith ("</PARAMETERS>"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n\t"));
    // Ceiling at its default of -1, written with one decimal.
    EXPECT_TRUE (text.contains ("<PARAM id=\"ceiling\" value=\"-1.0\"/>"));

    // The live tree never receives the version.
    EXPECT_FALSE (processor.parameters.state.hasProperty ("stateVersion"));
}

TEST (SavedState, SaveThenRestoreChangesNothingAndSetsNoBool)
{
    GainsteerProcessor source;
    moveAway (source);
    const auto block = savedState (source);

    GainsteerProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (plainValues (processor), plainValues (source));
    EXPECT_EQ (processor.getUiMode(), "advanced");
    EXPECT_EQ (processor.getCurrentProgram(), 5); // the program comes back without its preset

    ParameterChangeCounter counter;
    processor.addListener (&counter);
    // Restoring the same state again into a processor that already holds it must send no parameter
    // change at all.
    processor.setStateInformation (block.getData(), (int) block.getSize());
    processor.removeListener (&counter);
    EXPECT_EQ (counter.changes, 0);
}

TEST (SavedState, CorruptBlocksChangeNothing)
{
    GainsteerProcessor source;
    const auto good = savedState (source);

    auto withByte = [&good] (size_t offset, uint8_t value)
    {
        auto block = good;
        static_cast<uint8_t*> (block.getData())[offset] = value;
        return block;
    };

    auto withLength = [&good] (uint32_t length)
    {
        auto block = good;
        // Overwrites the second 32-bit word, the length at bytes 4 to 7, in little-endian order on
        // any host.
        static_cast<uint32_t*> (block.getData())[1] = juce::ByteOrder::swapIfBigEndian (length);
        return block;
    };

    // Each case must leave values, display mode and program as moveAway set them; 0x80000010 reads
    // as negative when taken as a signed 32-bit length.
    const struct { const char* name; juce::MemoryBlock block; } cases[] = {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "wrong magic", withByte (0, 'X') },
        { "zero length", withLength (0) },
        { "length with the top bit set", withLength (0x80000010u) },
        { "not xml", wrapXml ("this is not xml at all") },
        { "unclosed root", wrapXml ("<PARAMETERS><PARAM id=\"target\" value=\"-30\"/>") },
        { "other root", wrapXml ("<STATE><PARAM id=\"target\" value=\"-30\"/></STATE>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GainsteerProcessor processor;
        moveAway (processor);
        const auto before = plainValues (processor);

        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (plainValues (processor), before);
        EXPECT_EQ (processor.getUiMode(), "advanced");
        EXPECT_EQ (processor.getCurrentProgram(), 5);
    }
}

TEST (SavedState, PartialAndUnusualStatesRestore)
{
    const struct
    {
        const char* name;
        juce::MemoryBlock block;
        // The expected values; those a state leaves out are the defaults: target -18, ceiling -1,
        // limiter on, display simple.
        float target, ceiling, limiter;
        const char* uiMode;
    } cases[] = {
        { "lower-case root", wrapXml ("<parameters uiMode=\"advanced\"><PARAM id=\"target\" value=\"-30\"/></parameters>"), -30, -1, 1, "advanced" },
        { "no ceiling or limiter children", wrapXml ("<PARAMETERS><PARAM id=\"target\" value=\"-12\"/></PARAMETERS>"), -12, -1, 1, "simple" },
        { "no trailing zero", wrapXml ("<PARAMETERS><PARAM id=\"target\" value=\"-7\"/></PARAMETERS>", false), -7, -1, 1, "simple" },
        { "any state version", wrapXml ("<PARAMETERS stateVersion=\"99\"><PARAM id=\"ceiling\" value=\"-4\"/><PARAM id=\"limiter\" value=\"0\"/></PARAMETERS>"), -18, -4, 0, "simple" },
        { "values beyond the ranges", wrapXml ("<PARAMETERS><PARAM id=\"target\" value=\"-55\"/><PARAM id=\"ceiling\" value=\"3\"/></PARAMETERS>"), -40, 0, 1, "simple" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GainsteerProcessor processor;
        moveAway (processor);

        // A lower-case root is accepted, a stateVersion of 99 is read like any other, and -55 and
        // 3 are clamped to -40 and 0.
        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());

        auto values = plainValues (processor);
        EXPECT_NEAR (values["target"], c.target, 1e-4f);
        EXPECT_NEAR (values["ceiling"], c.ceiling, 1e-4f);
        EXPECT_EQ (values["limiter"], c.limiter);
        EXPECT_EQ (values["bypass"], 0.0f); // missing children return to their defaults
        EXPECT_EQ (processor.getUiMode(), c.uiMode);
        // No case carries a program attribute, so the program stays 5.
        EXPECT_EQ (processor.getCurrentProgram(), 5);
    }
}

TEST (SavedState, LengthBeyondTheDataReadsOnlyWhatIsThere)
{
    auto block = wrapXml ("<PARAMETERS><PARAM id=\"target\" value=\"-33\"/></PARAMETERS>", false);
    // The header claims 100000 bytes of text, far more than the block holds, with no trailing zero
    // behind the text.
    static_cast<uint32_t*> (block.getData())[1] = juce::ByteOrder::swapIfBigEndian ((uint32_t) 100000);

    GainsteerProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_NEAR (plainValues (processor)["target"], -33.0f, 1e-4f);
}

TEST (SavedState, BoolPassSnapsHalfwayValues)
{
    // A bool stored as 0.7 reads as on; the pass makes its normalised value exactly 1.
    auto block = wrapXml ("<PARAMETERS><PARAM id=\"bypass\" value=\"0.7\"/><PARAM id=\"limiter\" value=\"0.2\"/></PARAMETERS>");
    GainsteerProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    // Normalised bool values: 0.7 is snapped to 1 and 0.2 to 0.
    EXPECT_EQ (processor.parameters.getParameter ("bypass")->getValue(), 1.0f);
    EXPECT_EQ (processor.parameters.getParameter ("limiter")->getValue(), 0.0f);
}

TEST (SavedState, TheProgramComesBackWithoutItsPreset)
{
    // "Live Vocal", then the lookahead turned from its 8 ms to 20 ms.
    GainsteerProcessor source;
    source.setCurrentProgram (11);
    setPlain (source, "lookahead", 20);
    const auto block = savedState (source);
    // The chosen program is saved as an attribute on the root.
    EXPECT_TRUE (stateText (block).contains (" program=\"11\""));

    GainsteerProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (processor.getCurrentProgram(), 11);
    EXPECT_EQ (plainValues (processor), plainValues (source));
    EXPECT_FALSE (processor.parameters.state.hasProperty ("program")); // saved, never held

    // Saved again, the very same block.
    EXPECT_EQ (savedState (processor), block);

    // A knob turned after choosing the preset still leaves the program as chosen.
    setPlain (processor, "speed", 12);
    EXPECT_EQ (processor.getCurrentProgram(), 11);
}

TEST (SavedState, AStateWithoutAUsableProgramLeavesTheProgramAlone)
{
    // Each text is refused: empty, 12, negative, not a number, fractional, hex, far too large, and
    // with a leading space.
    for (const auto* program : { "", "12", "-1", "abc", "1.5", "0x3", "99999", " 3" })
    {
        SCOPED_TRACE (program);
        const auto attribute = " program=\"" + juce::String (program) + "\"";
        const auto block = wrapXml ("<PARAMETERS" + attribute + "><PARAM id=\"target\" value=\"-30\"/></PARAMETERS>");

        GainsteerProcessor processor;
        processor.setCurrentProgram (5);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (processor.getCurrentProgram(), 5);
        EXPECT_NEAR (plainValues (processor)["target"], -30.0f, 1e-4f); // the values are restored all the same
    }

    // As a state saved before the program was kept.
    const auto old = wrapXml ("<PARAMETERS stateVersion=\"1\"><PARAM id=\"target\" value=\"-30\"/></PARAMETERS>");
    GainsteerProcessor processor;
    processor.setCurrentProgram (7);
    processor.setStateInformation (old.getData(), (int) old.getSize());
    EXPECT_EQ (processor.getCurrentProgram(), 7);
}

TEST (SavedState, AValueThatIsNotAFiniteNumberLeavesItsParameterAlone)
{
    // The rest of the state is restored as usual.
    for (const auto* id : { "target", "outputTrim", "ceiling", "lookahead", "bypass" })
        for (const auto* text : { "nan", "NaN", "-nan", "inf", "-inf", "Infinity" })
        {
            SCOPED_TRACE (juce::String (id) + " = " + text);

            // Besides the checks inside expectRestoreLeavesAlone, no restored value may be NaN or
            // infinite.
            for (const auto& [name, value] : expectRestoreLeavesAlone (id, text))
                EXPECT_TRUE (std::isfinite (value)) << name;
        }
}

TEST (SavedState, AValueThatIsNotANumberLeavesItsParameterAlone)
{
    // Read as a number, each of these texts would be 0: Limiter off, Ceiling 0 dBFS and so on.
    for (const auto* id : { "target", "ceiling", "lookahead", "limiter", "outputTrim", "bypass", "mode" })
        for (const auto* text : { "", "abc", "&undefined;", " ", "1.5abc", "0x10", "--3", "1e999" })
        {
            SCOPED_TRACE (juce::String (id) + " = '" + text + "'");
            // The helper checks both that this parameter kept its value and that rangeUp was still
            // restored.
            expectRestoreLeavesAlone (id, text);
        }
}

TEST (SavedState, EverySpellingOfANumberStillRestores)
{
    // Surrounding spaces, an exponent in either case, a bare leading point and a plus sign are all
    // accepted.
    const struct
    {
        const char* text;
        float ceiling;
    } cases[] = {
        { "-4", -4.0f }, { "-4.5", -4.5f }, { " -3 ", -3.0f }, { "-2.5e0", -2.5f }, { "-1E0", -1.0f },
        { "-.5", -0.5f }, { "+0", 0.0f }, { "-6.0", -6.0f }, { "-1e-05", -1e-05f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        GainsteerProcessor processor;
        moveAway (processor);
        const auto block = wrapXml (juce::String ("<PARAMETERS><PARAM id=\"ceiling\" value=\"") + c.text + "\"/></PARAMETERS>");
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_NEAR (plainValues (processor)["ceiling"], c.ceiling, 1e-4f);
    }
}

namespace
{
// A restore that either fails as a whole or restores `good` as a whole: never anything between.
struct RestoreOutcome
{
    // unchanged means values, display mode and program are as moveAway left them; restored means
    // the values equal the good state's. The good states here set target to -31, unlike moveAway's
    // -24.5, so both cannot be true at once.
    bool unchanged, restored;
};

RestoreOutcome restoreInto (const juce::MemoryBlock& block, const std::map<std::string, float>& goodValues)
{
    GainsteerProcessor processor;
    moveAway (processor);
    const auto before = plainValues (processor);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    const auto after = plainValues (processor);
    const auto unchanged = after == before && processor.getUiMode() == "advanced" && processor.getCurrentProgram() == 5;
    return { unchanged, after == goodValues };
}

juce::String nested (int depth, const juce::String& inside = {})
{
    juce::String text;
    // Reserves 8 bytes a level, more than the 7 that "<a>" and "</a>" take, plus 64 more.
    text.preallocateBytes ((size_t) depth * 8 + 64);

    for (int i = 0; i < depth; ++i)
        text << "<a>";

    text << inside;

    for (int i = 0; i < depth; ++i)
        text << "</a>";

    return text;
}
} // namespace

// Before parsing, the markup that is not an element is read past: what is closed is restored like
// any state; what is left open, or declares a document type, is refused as a whole.
TEST (SavedState, MarkupBesideTheElementsIsReadPastOrRefusedAsAWhole)
{
    GainsteerProcessor source;
    setPlain (source, "target", -31);
    const auto good = savedState (source);
    const auto goodValues = plainValues (source);
    // The text after the second '>', which ends the root's open tag behind the XML declaration, up
    // to the root's close tag: the PARAM children alone.
    const auto params = stateText (good).fromFirstOccurrenceOf (">", false, false).fromFirstOccurrenceOf (">", false, false)
                            .upToLastOccurrenceOf ("</PARAMETERS>", false, false);
    // A root rebuilt without attributes, so each case can place markup around it or inside it.
    const auto root = "<PARAMETERS>" + params + "</PARAMETERS>";

    // The comment and the character data hold a root tag or a close tag, and the quoted attributes
    // hold '>' and a close tag, so reading into them would start or end the root in the wrong
    // place.
    const struct { const char* name; juce::String text; bool restored; } cases[] = {
        { "a comment first", "<!-- <PARAMETERS> -->" + root, true },
        { "a comment left open", "<!-- " + root, false },
        { "character data", "<PARAMETERS><![CDATA[</PARAMETERS>]]>" + params + "</PARAMETERS>", true },
        { "character data left open", "<PARAMETERS><![CDATA[" + params + "</PARAMETERS>", false },
        { "a document type", "<!DOCTYPE PARAMETERS>" + root, false },
        { "closing marks in quoted values", "<PARAMETERS a=\"x > y\" b='</PARAMETERS>'>" + params + "</PARAMETERS>", true },
        { "a quote left open", "<PARAMETERS a=\"x>" + params + "</PARAMETERS>", false },
        { "an instruction left open", "<?xml version=\"1.0\" " + root, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = restoreInto (wrapXml (c.text), goodValues);
        EXPECT_EQ (outcome.restored, c.restored);
        EXPECT_EQ (outcome.unchanged, ! c.restored);
    }
}

TEST (SavedState, TruncatedRandomAndNestedBlocksFailAsAWhole)
{
    GainsteerProcessor source;
    setPlain (source, "target", -31);
    setPlain (source, "ceiling", -2);
    source.setUiMode ("simple");
    const auto good = savedState (source);
    const auto goodValues = plainValues (source);
    const auto text = stateText (good);
    // The untouched block restores, so the failures checked next come from the damage alone.
    ASSERT_TRUE (restoreInto (good, goodValues).restored);

    // Cut anywhere before the root's close, at the text or at the block: nothing changes. This
    // includes a cut inside the root tag, which the parser alone reads as an empty root.
    const auto closeAt = text.indexOf ("</PARAMETERS>");

    // The close tag "</PARAMETERS>" has 13 characters and the longest cut is closeAt + 11, so
    // every cut misses at least its last two, "S>".
    for (int length = 1; length < closeAt + 12; ++length)
    {
        SCOPED_TRACE (length);
        const auto cut = text.toRawUTF8();
        // The first cut is rewrapped with a matching length; the second keeps the full length
        // field but ends the block early.
        EXPECT_TRUE (restoreInto (wrapXml (juce::String::fromUTF8 (cut, length), false), goodValues).unchanged);
        EXPECT_TRUE (restoreInto (juce::MemoryBlock (good.getData(), (size_t) length + 8), goodValues).unchanged);
    }

    // A cut inside an attribute's value.
    EXPECT_TRUE (restoreInto (wrapXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS stateVersion="), goodValues).unchanged);

    // Nesting: a few levels are a well-formed state like any other; deep nesting is refused before
    // it reaches the parser. 30,000 levels make 210 KB.
    const auto params = text.fromFirstOccurrenceOf (">", false, false).fromFirstOccurrenceOf (">", false, false)
                            .upToLastOccurrenceOf ("</PARAMETERS>", false, false);
    // Eight levels of unknown elements beside the PARAM children are accepted and give the good
    // values.
    EXPECT_TRUE (restoreInto (wrapXml ("<PARAMETERS>" + params + nested (8) + "</PARAMETERS>"), goodValues).restored);

    for (const auto depth : { 100, 5000, 30000 })
    {
        SCOPED_TRACE (depth);
        EXPECT_TRUE (restoreInto (wrapXml ("<PARAMETERS>" + params + nested (depth) + "</PARAMETERS>"), goodValues).unchanged);
        // Deep nesting is refused whether it sits inside the root or around it.
        EXPECT_TRUE (restoreInto (wrapXml (nested (depth, "<PARAMETERS>" + params + "</PARAMETERS>")), goodValues).unchanged);
    }

    // Random damage: whatever the bytes, a restore is whole or nothing, and every value is finite.
    juce::Random random (13);

    for (int i = 0; i < 400; ++i)
    {
        auto block = good;
        auto* bytes = static_cast<uint8_t*> (block.getData());

        // One round in four replaces all the text behind the header; the other rounds change one
        // to four bytes anywhere, header included.
        if (i % 4 == 0) // random text behind a valid header
            for (size_t b = 8; b < block.getSize(); ++b)
                bytes[b] = (uint8_t) random.nextInt (256);
        else // a few bytes changed anywhere
            for (int n = 1 + random.nextInt (4); --n >= 0;)
                bytes[random.nextInt ((int) block.getSize())] = (uint8_t) random.nextInt (256);

        GainsteerProcessor processor;
        processor.setStateInformation (block.getData(), (int) block.getSize());

        // Here only finiteness is checked for each value, since the damage may or may not leave a
        // usable state.
        for (const auto& [name, value] : plainValues (processor))
            ASSERT_TRUE (std::isfinite (value)) << name << " after damage " << i;
    }
}

TEST (SavedState, DeepNestingOnAOneMegabyteThreadStackIsRefused)
{
    // Many hosts restore states on worker threads with small stacks.
    struct RestoreThread : juce::Thread
    {
        // 1 << 20 bytes, 1 MB of stack for this thread.
        RestoreThread() : juce::Thread ("state restore", 1 << 20) {}

        void run() override
        {
            const auto block = wrapXml ("<PARAMETERS>" + nested (5000) + "</PARAMETERS>");
            processor.setStateInformation (block.getData(), (int) block.getSize());
            // Reached only once the restore returns on this small stack.
            done = true;
        }

        GainsteerProcessor processor;
        std::atomic<bool> done { false };
    } thread;

    moveAway (thread.processor);
    const auto before = plainValues (thread.processor);
    ASSERT_TRUE (thread.startThread());
    ASSERT_TRUE (thread.waitForThreadToExit (60000));
    EXPECT_TRUE (thread.done);
    // Refused as a whole: the values stay as moveAway left them.
    EXPECT_EQ (plainValues (thread.processor), before);
}
