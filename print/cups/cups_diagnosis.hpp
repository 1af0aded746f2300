// Why a copy to CUPS was not handed over, as the notice says it: the connection refused or
// unanswered, the queue missing or refusing, or a server that answers in something other
// than IPP. Part of the CUPS module (cups_printer.cpp).
#pragma once

#include <cups/cups.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "print/hand_over.hpp"

namespace kudocard {

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Answer = std::unique_ptr<ipp_t, IppDelete>;

// Which server the copy goes to, for the notices.
std::string server_place();

// Why the server could not be reached, found by trying once more by hand: libcups keeps
// no useful error of its own for a failed connection. 0 when this try got through.
int connect_error(HandOver& hand);

// The diagnosis of one connection to the server: the steps it has answered, and the
// notice for each way it can fail.
class CupsDiagnosis {
public:
    explicit CupsDiagnosis(HandOver& hand) : hand_(hand), where_(server_place()) {}

    const std::string& where() const { return where_; }

    // A step ended with the server's answer: the bound starts again, and bytes from now on
    // belong to the next answer.
    void answered();
    // A request is out and its answer is awaited: a stop now means the server is silent.
    void waiting_for_server();
    // The data of the request is going out: a stop now means the queue takes no more.
    void sending_to(const std::string& queue);

    // The outcome of a stop: the hand-over's own, unless the server sent bytes since its
    // last answer but no whole answer within the bound.
    PrintResult stopped_result() const;
    // The server could not be connected to.
    PrintResult unreachable() const;
    // The server's own answer to the question for the queue named (the default for
    // nullopt); null when there was no answer.
    PrintResult missing_destination(http_t* http, const std::optional<std::string>& name,
                                    const Answer& answer) const;
    // The connection ended, carried no IPP answer, or the server refused it in HTTP.
    PrintResult no_ipp_answer(http_t* http) const;
    PrintResult not_accepting(const std::string& queue) const;
    // The server's answer to the job's request.
    PrintResult refused(http_t* http, const std::string& queue) const;

private:
    HandOver& hand_;
    const std::string where_;
    std::uint64_t answered_bytes_ = 0;
    bool awaiting_answer_ = false;
};

}  // namespace kudocard
