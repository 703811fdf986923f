#pragma once

// A main window over a fresh folder and settings file, answering its questions from a
// script: the fixture the window's command tests share.
#include "tests/gui/GuiTest.h"
#include "tests/gui/ScriptedPrompts.h"

#include "MenuIds.h"
#include "NGListCtrl.h"
#include "NGMenuFrame.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/statusbr.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

/// P answers the window's questions: ScriptedPrompts or a suite's own kind of it.
template <class P = ScriptedPrompts>
class FrameFixtureOf : public ::testing::Test
{
public:
    /// A folder and settings file of the test's own, and a window on them.
    void SetUp() override
    {
        MakeFolder();
        StartFrame();
    }

    void TearDown() override
    {
        StopFrame();
        unsetenv("TOLVANE_CONFIG");
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    /// The test's folder, with the settings file the window will use in it.
    void MakeFolder()
    {
        char pattern[] = "/tmp/tolvane-frame-XXXXXX";
        m_dir = mkdtemp(pattern);
        setenv("TOLVANE_CONFIG", SettingsPath().c_str(), 1);
    }

    std::string SettingsPath() const { return m_dir + "/tolvane.ini"; }

    /// A window started with these command-line arguments (after the program's name).
    void StartFrame(const std::vector<std::string>& args = {})
    {
        wxArrayString argv;
        argv.Add(L"tolvane");
        for ( const std::string& arg : args )
            argv.Add(wxString::FromUTF8(arg));
        m_frame = new NGMenuFrame(L"Tolvane", argv, &m_prompts);
        m_list = m_frame->GetList();
        PumpEvents(50);
    }

    /// Closes the window without its save question (closing is not what the tests ask
    /// about) and lets it write its settings.
    void StopFrame()
    {
        if ( !m_frame )
            return;
        m_list->MarkSaved();
        m_frame->Close(true);
        PumpEvents(50);
        m_frame = nullptr;
        m_list = nullptr;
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

    /// A saved list holding these entries (hash, comment) in this order, nothing selected.
    void Load(const std::vector<std::pair<std::wstring, std::wstring>>& entries)
    {
        std::vector<std::wstring> hashes;
        for ( const auto& [hash, comment] : entries )
        {
            m_list->MergeEntry(hash, comment);
            hashes.push_back(hash);
        }
        m_list->AppendEntryRows(hashes, false);
        m_list->DeselectAllItems();
        m_list->MarkSaved();
        PumpEvents(20);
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

    /// The rows' hashes, top to bottom.
    std::vector<std::wstring> RowHashes() const
    {
        std::vector<std::wstring> hashes;
        for ( size_t i = 0; i < m_list->GetModel().GetRowCount(); ++i )
            hashes.push_back(m_list->GetModel().GetRowHash(i));
        return hashes;
    }

    long FocusedRow() const { return m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED); }

    /// The status bar's counts field.
    wxString Status() const { return m_frame->GetStatusBar()->GetStatusText(1); }

    static void SetClipboardText(const wxString& text)
    {
        ASSERT_TRUE(wxTheClipboard->Open());
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }

    std::string m_dir;
    P m_prompts;
    NGMenuFrame* m_frame = nullptr;
    NGListCtrl* m_list = nullptr;
};

using FrameFixture = FrameFixtureOf<>;
