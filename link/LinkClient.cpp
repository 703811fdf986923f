/*
 * Client side of the link. TolvaneClient makes and owns one NGClConnection. ConnectToListOwner
 * replaces any connection the client holds with one to the socket path derived from the service
 * name, and PokeRequest sends a request over that connection. ForwardRequest chains these for a
 * one-shot hand-over, and its local client's destructor closes the connection.
 */
#include "link/LinkClient.h"

#include "link/LinkName.h"

#include <wx/log.h>

#include <string>

NGClConnection::~NGClConnection() = default;

bool NGClConnection::OnDisconnect()
{
    // The toolkit's default deletes the connection; ours belongs to the client.
    return true;
}

bool NGClConnection::DoPoke(const wxString& item, const void* data, size_t size, wxIPCFormat format)
{
    // Toolkit errors during the poke are not logged; a failed poke only returns false.
    wxLogNull noLog;
    return wxConnection::DoPoke(item, data, size, format);
}

TolvaneClient::~TolvaneClient()
{
    if (m_connection)
    {
        m_connection->Disconnect();
        delete m_connection;
        m_connection = nullptr;
    }
}

wxConnectionBase* TolvaneClient::OnMakeConnection()
{
    return new NGClConnection;
}

bool ConnectToListOwner(TolvaneClient& client, const wxString& host, const wxString& service,
                        const wxString& topic)
{
    wxLogNull noLog;
    if (client.m_connection)
    {
        client.m_connection->Disconnect();
        delete client.m_connection;
        client.m_connection = nullptr;
    }

    std::string socketPath;
    // A service whose socket path cannot be formed or whose folder is refused fails before any
    // attempt to connect.
    if (!LinkSocketPath(service.ToStdWstring(), socketPath))
        return false;
    wxConnectionBase* connection = client.MakeConnection(host, wxString::FromUTF8(socketPath), topic);
    // A result that is null or not an NGClConnection is deleted and reported as not connected.
    client.m_connection = dynamic_cast<NGClConnection*>(connection);
    if (!client.m_connection)
        delete connection;
    return client.m_connection != nullptr;
}

bool PokeRequest(TolvaneClient& client, const wxString& request)
{
    NGClConnection* connection = client.GetConnection();
    if (!connection)
        return false;
    // "NG regist" as little-endian UTF-16 with its zero, byte for byte: wchar_t is 4 bytes here.
    static const unsigned char registTag[20] = {'N', 0, 'G', 0, ' ', 0, 'r', 0, 'e', 0,
                                                'g', 0, 'i', 0, 's', 0, 't', 0, 0,   0};
    return connection->Poke(request, registTag, sizeof registTag, wxIPC_TEXT);
}

bool ForwardRequest(const wxString& listPath, const wxString& request)
{
    TolvaneClient client;
    if (!ConnectToListOwner(client, wxString(), wxString(LinkServiceName(listPath.ToStdWstring())),
                            wxString(kLinkTopic)))
        return false;
    // The poke's result is ignored. On return, the client's destructor disconnects and deletes the
    // connection.
    PokeRequest(client, request);
    return true;
}
