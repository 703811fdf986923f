#pragma once

#include <wx/ipc.h>

/// Client end of a link connection.
class NGClConnection : public wxConnection
{
public:
    ~NGClConnection() override;

    /// Leaves the connection to the TolvaneClient that owns it.
    bool OnDisconnect() override;

protected:
    /// Every Poke overload ends here: the toolkit's Poke with error logging off.
    bool DoPoke(const wxString& item, const void* data, size_t size, wxIPCFormat format) override;
};

/// Link client for one probe or one hand-over; owns the connection it made.
class TolvaneClient : public wxClient
{
public:
    TolvaneClient() = default;
    /// Disconnects and deletes the connection, if any.
    ~TolvaneClient() override;

    /// A new NGClConnection for MakeConnection.
    wxConnectionBase* OnMakeConnection() override;

    /// The connection made by ConnectToListOwner, or null.
    NGClConnection* GetConnection() const { return m_connection; }

private:
    friend bool ConnectToListOwner(TolvaneClient&, const wxString&, const wxString&, const wxString&);

    NGClConnection* m_connection = nullptr;
};

/// Connects client to the instance that serves the link service named service (see LinkServiceName)
/// under topic, with error logging off. True when connected; the connection then stays in the client
/// until it is deleted. A connection the client held before is disconnected and deleted first.
/// Waits for the owner's answer: up to the toolkit's socket timeout (10 minutes) if it is stuck.
bool ConnectToListOwner(TolvaneClient& client, const wxString& host, const wxString& service,
                        const wxString& topic);

/// Pokes request over the client's connection with the data "NG regist" (UTF-16 with its
/// terminating zero, 20 bytes) in text format. True when it was sent; false without a connection.
bool PokeRequest(TolvaneClient& client, const wxString& request);

/// Hands request to the instance that has listPath open: connects, pokes, disconnects.
/// True when an instance was found (whatever became of the poke), false when nobody serves listPath.
bool ForwardRequest(const wxString& listPath, const wxString& request);
