/*
 * Copies the destination's name and job number into a result that outlives both arguments.
 */
#include "print/cups/cups_job_answer.hpp"

namespace kudocard {

PrintResult job_taken(const cups_dest_t& dest, ipp_t* answer) {
    PrintResult taken;
    taken.where = dest.name;
    if (dest.instance != nullptr) taken.where.append("/").append(dest.instance);
    // Without an id the copy still counts as taken; send_job just sets no receipt.
    if (ipp_attribute_t* id =
            answer ? ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER) : nullptr)
        taken.job_id = ippGetInteger(id, 0);
    return taken;
}

}  // namespace kudocard
