#pragma once

#include "Prompts.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

/// Answers the main window's questions from a script and records what was asked.
/// A question with no scripted answer fails the test and gets a harmless answer.
class ScriptedPrompts : public Prompts
{
public:
    struct Asked
    {
        wxString text;
        wxString caption;
        long style;
        /// A question's button labels; empty for a plain message.
        ButtonLabels labels;
    };

    std::deque<int> messageAnswers;
    std::deque<wxString> textAnswers;
    std::deque<wxArrayString> fileAnswers;
    /// The "登録元に追加" box of thread address dialogs: ticked or not, one a dialog.
    std::deque<bool> sourceAnswers;
    /// Whether each thread address dialog offered the box.
    std::vector<bool> sourceOffered;
    std::vector<Asked> asked;
    /// Runs while each question is open, before it is answered (what happens under a dialog).
    std::function<void()> whileAsking;
    std::vector<wxString> fileMessages;
    /// What each file dialog was given besides its message.
    struct FileDialog
    {
        wxString wildcard;
        wxString folder;
        wxString name;
    };
    std::vector<FileDialog> fileDialogs;

    int Message(const wxString& text, const wxString& caption, long style, wxWindow*) override
    {
        asked.push_back({text, caption, style, {}});
        WhileAsking();
        if ( messageAnswers.empty() )
        {
            if ( style & (wxYES_NO | wxCANCEL) )
                ADD_FAILURE() << "unexpected question: " << text.utf8_string();
            return (style & wxCANCEL) ? wxCANCEL : (style & wxYES_NO) ? wxNO : wxOK;
        }
        const int answer = messageAnswers.front();
        messageAnswers.pop_front();
        return answer;
    }

    /// Answered as Message is (a subclass's Message included); the labels are kept with it.
    int Question(const wxString& text, const wxString& caption, long style, const ButtonLabels& labels,
                 wxWindow* parent) override
    {
        const size_t at = asked.size();
        const int answer = Message(text, caption, style, parent);
        if ( asked.size() > at )
            asked[at].labels = labels;
        return answer;
    }

    wxString TextEntry(const wxString& message, const wxString& caption, const wxString&, wxWindow*) override
    {
        asked.push_back({message, caption, 0, {}});
        WhileAsking();
        if ( textAnswers.empty() )
            return wxString();
        const wxString answer = textAnswers.front();
        textAnswers.pop_front();
        return answer;
    }

    /// The address as TextEntry answers it; the box as sourceAnswers says (unticked without one).
    wxString ThreadAddress(const wxString& caption, const wxString& proposal, bool offerSource, bool& addSource,
                           wxWindow* parent) override
    {
        sourceOffered.push_back(offerSource);
        addSource = false;
        if ( !sourceAnswers.empty() )
        {
            addSource = offerSource && sourceAnswers.front();
            sourceAnswers.pop_front();
        }
        return TextEntry(wxString(), caption, proposal, parent);
    }

    wxArrayString ChooseFiles(wxWindow*, const wxString& message, const wxString& wildcard, long,
                              const wxString& folder, const wxString& name) override
    {
        fileMessages.push_back(message);
        fileDialogs.push_back({wildcard, folder, name});
        WhileAsking();
        if ( fileAnswers.empty() )
            return wxArrayString();
        const wxArrayString answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }

    void WhileAsking()
    {
        if ( whileAsking )
            whileAsking();
    }

    /// Captions and texts of the message boxes shown so far, as one string per box.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> all;
        for ( const Asked& a : asked )
            all.push_back(a.caption.utf8_string() + ": " + a.text.utf8_string());
        return all;
    }
};
