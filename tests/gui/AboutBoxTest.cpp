// The version box as the toolkit shows it: the whole caption fits the title bar and the text
// its label, at the display scale the test runs under (GDK_SCALE 1, and 2 in test_gui_scale2).
#include "tests/gui/GuiTest.h"

#include "AboutBox.h"
#include "Prompts.h"

#include <gtest/gtest.h>

#include <wx/stattext.h>
#include <wx/timer.h>

namespace
{

const wchar_t* const kCaption = L"バージョン情報";

// What a person sees of the box open on the screen, then OK pressed.
struct Seen
{
    bool shown = false;
    wxString label;
    wxSize labelSize, labelBest;
    int width = 0;
    int captionWidth = 0;
    int lineHeight = 0;
};

class LookThenOk : public wxTimer
{
public:
    explicit LookThenOk(Seen& seen) : m_seen(seen) {}

    void Notify() override
    {
        for ( wxWindow* window : wxTopLevelWindows )
        {
            auto* box = dynamic_cast<AboutBox*>(window);
            if ( !box || !box->IsShown() )
                continue;
            m_seen.shown = true;
            m_seen.label = box->GetText()->GetLabel();
            m_seen.labelSize = box->GetText()->GetSize();
            m_seen.labelBest = box->GetText()->GetBestSize();
            m_seen.width = box->GetSize().x;
            wxFont bold = box->GetFont();
            bold.MakeBold();
            box->GetTextExtent(box->GetTitle(), &m_seen.captionWidth, nullptr, nullptr, nullptr, &bold);
            m_seen.lineHeight = box->GetCharHeight();
            box->EndModal(wxID_OK);
            Stop();
            return;
        }
    }

private:
    Seen& m_seen;
};

TEST(AboutBoxTest, ShowsTheWholeCaptionAndText)
{
    Seen seen;
    LookThenOk look(seen);
    look.Start(50);
    DialogPrompts().About(L"Tolvane 1.1\n\n", kCaption, nullptr);

    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.label, wxString(L"Tolvane 1.1"));
    // The text's label is not clipped.
    EXPECT_GE(seen.labelSize.x, seen.labelBest.x);
    EXPECT_GE(seen.labelSize.y, seen.labelBest.y);
    // The title bar holds the caption in bold beside an icon and three buttons (each about a
    // line high): a box as narrow as "Tolvane 1.1" showed "バ…報".
    EXPECT_GE(seen.width, seen.captionWidth + 5 * seen.lineHeight)
        << "caption " << seen.captionWidth << ", line " << seen.lineHeight;
}

TEST(AboutBoxTest, ALongTextWidensTheBoxInstead)
{
    const wxString longText(L"Tolvane 1.1 ― " + wxString(L'あ', 24));
    AboutBox box(nullptr, longText, kCaption);
    EXPECT_GE(box.GetText()->GetSize().x, box.GetText()->GetBestSize().x);
    EXPECT_GE(box.GetClientSize().x, box.GetText()->GetBestSize().x);
}

} // namespace
