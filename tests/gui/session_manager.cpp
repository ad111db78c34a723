// A small X session manager for the logout test, on libSM's manager side.
// It listens on a local ICE socket only, prints
//   SESSION_MANAGER=<address>
// on standard output, then takes commands on standard input, one a line:
//   save        SaveYourself to every client: global and local, shutdown,
//               any interaction allowed, not fast (a logout as a desktop
//               asks for it)
//   cancelled   ShutdownCancelled to every client
//   hold        grant the next interaction asked for only at "grant", as
//               a manager does while another client's dialog is up
//   grant       grant the interaction held back
// and prints each message the clients send that a logout turns on:
//   RegisterClient, InteractRequest <normal|error>,
//   InteractDone cancel_shutdown=<0|1>, SaveYourselfDone success=<0|1>,
//   SaveYourselfRequest, SaveYourselfPhase2Request, CloseConnection.
// Other interactions asked for are granted at once. It ends with its input.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<IceConn> connections;
std::vector<SmsConn> clients;
bool hold_interaction = false;
SmsConn held_back = nullptr;

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

// The default handler ends the program when a client goes away.
void ignore_io_error(IceConn)
{
}

Bool local_peer_allowed(char *)
{
    return True;
}

Status register_client(SmsConn conn, SmPointer, char *previous_id)
{
    std::free(previous_id);
    char *id = SmsGenerateClientID(conn);
    if (id == nullptr)
        id = strdup("1brimlock-test-client");
    SmsRegisterClientReply(conn, id);
    std::free(id);
    clients.push_back(conn);
    say("RegisterClient");
    return 1;
}

void interact_request(SmsConn conn, SmPointer, int dialog_type)
{
    say("InteractRequest %s", dialog_type == SmDialogError ? "error" : "normal");
    if (hold_interaction)
        held_back = conn;
    else
        SmsInteract(conn);
    hold_interaction = false;
}

void interact_done(SmsConn, SmPointer, Bool cancel_shutdown)
{
    say("InteractDone cancel_shutdown=%d", cancel_shutdown ? 1 : 0);
}

void save_yourself_request(SmsConn, SmPointer, int, Bool, int, Bool, Bool)
{
    say("SaveYourselfRequest");
}

void save_yourself_phase2_request(SmsConn conn, SmPointer)
{
    say("SaveYourselfPhase2Request");
    SmsSaveYourselfPhase2(conn);
}

void save_yourself_done(SmsConn, SmPointer, Bool success)
{
    say("SaveYourselfDone success=%d", success ? 1 : 0);
}

void forget_connection(IceConn ice)
{
    connections.erase(std::remove(connections.begin(), connections.end(), ice), connections.end());
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
}

void close_connection(SmsConn conn, SmPointer, int count, char **reasons)
{
    say("CloseConnection");
    SmFreeReasons(count, reasons);
    clients.erase(std::remove(clients.begin(), clients.end(), conn), clients.end());
    IceConn ice = SmsGetIceConnection(conn);
    SmsCleanUp(conn);
    forget_connection(ice);
}

void set_properties(SmsConn, SmPointer, int count, SmProp **properties)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}

void delete_properties(SmsConn, SmPointer, int count, char **names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void get_properties(SmsConn conn, SmPointer)
{
    SmsReturnProperties(conn, 0, nullptr);
}

Status new_client(SmsConn, SmPointer, unsigned long *mask, SmsCallbacks *callbacks, char **)
{
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
            | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
            | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
            | SmsGetPropertiesProcMask;
    callbacks->register_client.callback = register_client;
    callbacks->interact_request.callback = interact_request;
    callbacks->interact_done.callback = interact_done;
    callbacks->save_yourself_request.callback = save_yourself_request;
    callbacks->save_yourself_phase2_request.callback = save_yourself_phase2_request;
    callbacks->save_yourself_done.callback = save_yourself_done;
    callbacks->close_connection.callback = close_connection;
    callbacks->set_properties.callback = set_properties;
    callbacks->delete_properties.callback = delete_properties;
    callbacks->get_properties.callback = get_properties;
    return 1;
}

bool is_local(const char *address)
{
    return std::strncmp(address, "local/", 6) == 0 || std::strncmp(address, "unix/", 5) == 0;
}

// The local listeners' addresses, comma-separated; the others are left
// without a host check, so their connections are refused.
std::string local_addresses(int count, IceListenObj *listeners)
{
    std::string addresses;
    for (int i = 0; i < count; ++i) {
        char *address = IceGetListenConnectionString(listeners[i]);
        if (address != nullptr && is_local(address)) {
            IceSetHostBasedAuthProc(listeners[i], local_peer_allowed);
            addresses += (addresses.empty() ? "" : ",") + std::string(address);
        }
        std::free(address);
    }
    return addresses;
}

void run_command(const std::string &command)
{
    if (command == "hold")
        hold_interaction = true;
    if (command == "grant" && held_back != nullptr) {
        SmsInteract(held_back);
        held_back = nullptr;
    }
    for (SmsConn client : clients) {
        if (command == "save")
            SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleAny, False);
        else if (command == "cancelled")
            SmsShutdownCancelled(client);
    }
}

// Reads what has come on standard input and runs each whole line; false
// at the end of the input.
bool read_commands(std::string &pending)
{
    char buffer[256];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    pending.append(buffer, size_t(got));
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        run_command(pending.substr(0, end));
        pending.erase(0, end + 1);
    }
    return true;
}

void accept_client(IceListenObj listener)
{
    IceAcceptStatus status;
    IceConn ice = IceAcceptConnection(listener, &status);
    if (ice != nullptr && status == IceAcceptSuccess)
        connections.push_back(ice);
}

void serve(int count, IceListenObj *listeners)
{
    std::string pending;
    for (;;) {
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        for (int i = 0; i < count; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        const std::vector<IceConn> open = connections;
        for (IceConn ice : open)
            fds.push_back({IceConnectionNumber(ice), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            return;
        if (fds[0].revents != 0 && !read_commands(pending))
            return;
        for (int i = 0; i < count; ++i)
            if (fds[size_t(1 + i)].revents != 0)
                accept_client(listeners[i]);
        for (size_t i = 0; i < open.size(); ++i) {
            if (fds[size_t(1 + count) + i].revents == 0)
                continue;
            // A connection that the client closed has already been let go
            // by close_connection above.
            if (std::find(connections.begin(), connections.end(), open[i]) == connections.end())
                continue;
            if (IceProcessMessages(open[i], nullptr, nullptr) == IceProcessMessagesIOError)
                forget_connection(open[i]);
        }
    }
}

} // namespace

int main()
{
    char error[256] = "";
    IceSetIOErrorHandler(ignore_io_error);
    if (!SmsInitialize("Brimlock test", "1.0", new_client, nullptr, local_peer_allowed, sizeof error, error)) {
        std::fprintf(stderr, "session_manager: SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj *listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "session_manager: IceListenForConnections: %s\n", error);
        return 1;
    }
    const std::string addresses = local_addresses(count, listeners);
    if (addresses.empty()) {
        std::fprintf(stderr, "session_manager: no local ICE listener\n");
        return 1;
    }
    say("SESSION_MANAGER=%s", addresses.c_str());
    serve(count, listeners);
    IceFreeListenObjs(count, listeners);
    return 0;
}
