// Why a copy to CUPS was not handed over (cups_diagnosis.hpp).
#include "print/cups/cups_diagnosis.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "print/notice.hpp"

namespace kudocard {

std::string server_place() {
    const char* server = cupsServer();
    if (server == nullptr || *server == '\0' || *server == '/') return "the local CUPS";
    return "CUPS at " + std::string(server) + ":" + std::to_string(ippPort());
}

int connect_error(HandOver& hand) {
    const char* server = cupsServer();
    const int port = ippPort();
    int fd = -1;
    int error = 0;
    if (server != nullptr && *server == '/') {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, server, sizeof address.sun_path - 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return errno;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            error = errno;
    } else {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(server, std::to_string(port).c_str(), &hints, &found) != 0 || !found)
            return EHOSTUNREACH;
        fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      found->ai_protocol);
        if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) error = errno;
        if (fd < 0) error = errno;
        ::freeaddrinfo(found);
    }
    if (error == EINPROGRESS) {
        pollfd watch[2] = {{fd, POLLOUT, 0}, {hand.wake_fd(), POLLIN, 0}};
        if (::poll(watch, 2, 2000) <= 0 || !(watch[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            error = ETIMEDOUT;
        } else {
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
    }
    if (fd >= 0) ::close(fd);
    return error;
}

void CupsDiagnosis::answered() {
    hand_.progressed();
    answered_bytes_ = hand_.bytes_received();
}

void CupsDiagnosis::waiting_for_server() {
    awaiting_answer_ = true;
    hand_.set_stop_notices(make_notice("", where_, " is not answering"),
                           make_notice("", where_, ": cancelled"));
}

void CupsDiagnosis::sending_to(const std::string& queue) {
    awaiting_answer_ = false;
    hand_.set_stop_notices(make_notice("queue ", queue, " is not taking data"),
                           make_notice("queue ", queue, ": cancelled"));
}

// A server that sent bytes since its last answer but no whole answer within the bound
// is not silent: what it sends is no IPP answer (another protocol's greeting, or bytes
// so slow that no answer could ever come of them).
PrintResult CupsDiagnosis::stopped_result() const {
    if (hand_.stop() == HandOver::Stop::stalled && awaiting_answer_ &&
        hand_.bytes_received() > answered_bytes_)
        return not_printed("", where_, " gave no IPP answer");
    return hand_.stopped_result();
}

PrintResult CupsDiagnosis::unreachable() const {
    const int error = connect_error(hand_);
    if (hand_.stop() != HandOver::Stop::none) return hand_.stopped_result();
    switch (error) {
    case ECONNREFUSED: return not_printed("", where_, " refused the connection");
    case ETIMEDOUT: return not_printed("", where_, " is not answering");
    case EHOSTUNREACH: return not_printed("", where_, ": no such host or no route");
    case ENOENT: return not_printed("", where_, " is not running");
    case 0: return not_printed("", where_, " would not connect");
    default: return not_printed("", where_, ": " + std::string(std::strerror(error)));
    }
}

// libcups reports "not found" for any failed lookup, an unanswered one included: the
// server's own answer tells.
PrintResult CupsDiagnosis::missing_destination(http_t* http, const std::optional<std::string>& name,
                                               const Answer& answer) const {
    if (!answer) return no_ipp_answer(http);
    const ipp_status_t status = ippGetStatusCode(answer.get());
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        if (!name) return not_printed("no default printer set on ", where_, "");
        return not_printed("no queue ", *name, " on " + where_);
    }
    const char* why = cupsLastErrorString();
    return not_printed(
        "", where_, std::string(" gave no queue (") + (why ? why : ippErrorString(status)) + ")");
}

PrintResult CupsDiagnosis::no_ipp_answer(http_t* http) const {
    const int error = httpError(http);
    if (error == EPIPE || error == ECONNRESET)
        return not_printed("", where_, " closed the connection");
    // A server that answered in HTTP but would not take the request (a <Location> that
    // denies this client or wants a user) speaks IPP well enough: its refusal says why.
    // (libcups turns a 401 it has no password for into a status of its own.)
    switch (const http_status_t status = httpGetStatus(http)) {
    case HTTP_STATUS_FORBIDDEN:
        return not_printed("", where_, " does not let this client in (HTTP 403)");
    case HTTP_STATUS_UNAUTHORIZED:
    case HTTP_STATUS_CUPS_AUTHORIZATION_CANCELED:
        return not_printed("", where_, " wants a user and password (HTTP 401)");
    default:
        if (status >= HTTP_STATUS_MULTIPLE_CHOICES &&
            status < HTTP_STATUS_CUPS_AUTHORIZATION_CANCELED)
            return not_printed("", where_,
                               std::string(" answered HTTP ").append(std::to_string(status)));
    }
    return not_printed("", where_, " answered, but not in IPP");
}

PrintResult CupsDiagnosis::not_accepting(const std::string& queue) const {
    return not_printed("queue ", queue, " is not accepting jobs");
}

PrintResult CupsDiagnosis::refused(http_t* http, const std::string& queue) const {
    const ipp_status_t status = cupsLastError();
    if (status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) return not_accepting(queue);
    // The connection failed, not the server's judgement: the server went away while the
    // job was on its way (no error of IPP's own, or the connection broken), or no IPP answer.
    // (libcups says a request it could not finish sending is its own internal error.)
    const int error = httpError(http);
    const bool unanswered =
        status == IPP_STATUS_ERROR_INTERNAL && httpGetStatus(http) != HTTP_STATUS_OK;
    if (status < IPP_STATUS_REDIRECTION_OTHER_SITE || error == EPIPE || error == ECONNRESET ||
        unanswered)
        return not_printed("", where_, " went away during the job");
    if (httpGetStatus(http) == HTTP_STATUS_ERROR) return no_ipp_answer(http);
    const char* why = cupsLastErrorString();
    return not_printed("queue ", queue,
                       std::string(" refused the job: ") +
                           (why != nullptr && *why != '\0' ? why : ippErrorString(status)));
}

}  // namespace kudocard
