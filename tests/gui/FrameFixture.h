#pragma once

// A main window over a fresh folder and settings file, answering its questions from a
// script: the fixture the window's command tests share.
#include "tests/gui/GuiTest.h"
#include "tests/gui/ScriptedPrompts.h"

#include "MenuIds.h"
#include "NGMenuFrame.h"
#include "NGListCtrl.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

class FrameFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/tolvane-frame-XXXXXX";
        m_dir = mkdtemp(pattern);
        setenv("TOLVANE_CONFIG", (m_dir + "/tolvane.ini").c_str(), 1);
        wxArrayString argv;
        argv.Add(L"tolvane");
        m_frame = new NGMenuFrame(L"Tolvane", argv, &m_prompts);
        m_list = m_frame->GetList();
        PumpEvents(50);
    }

    void TearDown() override
    {
        m_list->MarkSaved(); // closing is not what these tests ask about
        m_frame->Close(true);
        PumpEvents(30);
        unsetenv("TOLVANE_CONFIG");
        std::system(("rm -rf " + m_dir).c_str());
    }

    /// Writes bytes to name in the test's folder; its path.
    std::string File(const std::string& name, const std::string& bytes) const
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static wxArrayString Paths(std::initializer_list<std::string> paths)
    {
        wxArrayString all;
        for ( const std::string& path : paths )
            all.Add(wxString::FromUTF8(path));
        return all;
    }

    /// The menu command id, as a click on its item sends it.
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        m_frame->GetEventHandler()->ProcessEvent(event);
        PumpEvents(20);
    }

    /// Opens a list file through the Open command, so that Save writes it back.
    void Open(const std::string& path)
    {
        m_prompts.fileAnswers.push_back(Paths({path}));
        Command(ID_OPEN);
    }

    /// Rows clicked with Ctrl held: the list reports each one and the model follows.
    void Click(std::initializer_list<long> rows)
    {
        for ( long row : rows )
            m_list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        PumpEvents(20);
    }

    /// What the view shows as selected (the toolkit's own state, not the model's).
    std::vector<long> SelectedRows() const
    {
        std::vector<long> rows;
        for ( long i = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
              i = m_list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) )
            rows.push_back(i);
        return rows;
    }

    long FocusedRow() const { return m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED); }

    static void SetClipboardText(const wxString& text)
    {
        ASSERT_TRUE(wxTheClipboard->Open());
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }

    std::string m_dir;
    ScriptedPrompts m_prompts;
    NGMenuFrame* m_frame = nullptr;
    NGListCtrl* m_list = nullptr;
};
