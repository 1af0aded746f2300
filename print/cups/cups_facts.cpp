// What the layout needs to know of a CUPS destination (cups_facts.hpp).
#include "print/cups/cups_facts.hpp"

#include <string_view>

#include "print/cups/cups_destination.hpp"

namespace kudocard {
namespace {

// A sheet whose size the destination does not tell keeps a quarter inch clear all round, as
// most printers need.
constexpr double unknown_margin = 18;

// libcups measures media in hundredths of a millimetre.
double points(int hundredths_of_mm) { return hundredths_of_mm * 72.0 / 2540.0; }

// A media name of any of the forms the user or the server may give, as its size.
const pwg_media_t* media_size(const char* name) {
    if (name == nullptr) return nullptr;
    if (const pwg_media_t* media = pwgMediaForPWG(name)) return media;
    if (const pwg_media_t* media = pwgMediaForLegacy(name)) return media;
    return pwgMediaForPPD(name);
}

int member_integer(ipp_t* collection, const char* name) {
    ipp_attribute_t* attribute = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
    return attribute != nullptr ? ippGetInteger(attribute, 0) : 0;
}

}  // namespace

ipp_t* facts_request(const char* queue) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 queue_uri(queue).c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  facts_wanted_count, nullptr, facts_wanted);
    return request;
}

DestinationFacts destination_facts(ipp_t* answer, const cups_dest_t& dest) {
    DestinationFacts facts;
    facts.sheet = system_sheet(unknown_margin);
    if (!answer) return facts;
    if (ipp_attribute_t* formats =
            ippFindAttribute(answer, "document-format-supported", IPP_TAG_MIMETYPE)) {
        bool text = false, page = false;
        for (int i = 0; i < ippGetCount(formats); ++i) {
            const std::string_view format = ippGetString(formats, i, nullptr);
            text = text || format == "text/plain";
            page = page || format == "application/pdf" || format == "application/postscript";
        }
        facts.takes_only_text = text && !page;
    }
    // The default media's size and margins, in hundredths of a millimetre.
    int width = 0, length = 0, left = 0, bottom = 0, right = 0, top = 0;
    if (ipp_attribute_t* col =
            ippFindAttribute(answer, "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
        ipp_t* media = ippGetCollection(col, 0);
        if (ipp_attribute_t* size =
                ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION)) {
            width = member_integer(ippGetCollection(size, 0), "x-dimension");
            length = member_integer(ippGetCollection(size, 0), "y-dimension");
        }
        left = member_integer(media, "media-left-margin");
        bottom = member_integer(media, "media-bottom-margin");
        right = member_integer(media, "media-right-margin");
        top = member_integer(media, "media-top-margin");
    } else if (const pwg_media_t* named = media_size(ippGetString(
                   ippFindAttribute(answer, "media-default", IPP_TAG_ZERO), 0, nullptr))) {
        width = named->width;
        length = named->length;
    }
    // The user's own media keeps the margins the destination reports for its default.
    if (const pwg_media_t* chosen =
            media_size(cupsGetOption("media", dest.num_options, dest.options))) {
        width = chosen->width;
        length = chosen->length;
    }
    if (width > 0 && length > 0)
        facts.sheet = {points(width),  points(length), points(left),
                       points(bottom), points(right),  points(top)};
    return facts;
}

}  // namespace kudocard
