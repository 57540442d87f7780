#include "DamagedRecordings.h"
#include "ExportTestHelpers.h"

using namespace exporttest;

// Audio that ends before its header says is refused whole, with where it ended; what holds no
// audio at all cannot be read. Either way the earlier export stays and nothing is left beside it.
TEST (DamagedRecordings, TheExportRefusesThemAndWritesNothing)
{
    TemporaryFolder folder;
    const auto fixtures = damaged::make (folder);
    ASSERT_EQ (fixtures.size(), 13u);
    const juce::String damage = "the input is damaged: its audio ends at sample ";

    for (const auto& f : fixtures)
    {
        SCOPED_TRACE (f.name);
        const auto out = folder["out.wav"];
        ASSERT_TRUE (out.replaceWithText ("the user's earlier export"));
        const auto before = folder.names();

        DelayProcessor processor (700);
        const auto result = render (processor, f.file, out);
        EXPECT_EQ (result.code, FileRenderer::inputUnreadable);

        if (f.highest == 0)
        {
            EXPECT_EQ (result.message, "could not read as audio: " + f.file.getFullPathName());
        }
        else
        {
            ASSERT_TRUE (result.message.startsWith (damage)) << result.message;
            const auto end = result.message.substring (damage.length()).getLargeIntValue();
            EXPECT_GE (end, f.lowest);
            EXPECT_LE (end, f.highest);
            EXPECT_TRUE (result.message.endsWith (", before the length its header declares: " + f.file.getFullPathName())) << result.message;
        }

        EXPECT_EQ (out.loadFileAsString(), "the user's earlier export");
        EXPECT_EQ (folder.names(), before);
    }
}

// A pipe is refused before it is opened: opening it to read would wait for a writer.
TEST (DamagedRecordings, TheExportRefusesAPipeWithoutOpeningIt)
{
    TemporaryFolder folder;
    damaged::WaitingPipe pipe (folder["in.wav"]);
    ASSERT_TRUE (pipe.made);

    DelayProcessor processor (0);
    const auto result = render (processor, folder["in.wav"], folder["out.wav"]);
    EXPECT_EQ (result.code, FileRenderer::inputUnreadable);
    EXPECT_EQ (result.message, "could not read as audio: " + folder["in.wav"].getFullPathName());
    EXPECT_FALSE (pipe.connected.load());
    EXPECT_FALSE (folder["out.wav"].exists());
}
