// A job of many pages: the queue between the program's thread, which adds the pages, and the
// hand-over's thread, which sends them as one job; the job's title and the pictures' numbers.
#pragma once

#include <memory>
#include <string>

#include "print/hand_over.hpp"
#include "print/printer.hpp"

namespace kudocard {

class QueuedPages;

// A job of pages whose hand-over, already started as job, reads its pages from queue.
std::unique_ptr<PagesJob> make_pages_job(std::shared_ptr<QueuedPages> queue,
                                         std::unique_ptr<PrintJob> job, bool all_or_nothing,
                                         StopAsked stop_asked);
std::shared_ptr<QueuedPages> make_page_queue();
// The queue as the hand-over's source of pages.
PageSource& page_source(QueuedPages& queue);

// The title of a job of pages: "KUDOCARD certificates (N)".
std::string pages_job_title(long pages);

// The picture of page number of count for a destination NAME.png: NAME-001.png, with as many
// digits as the count needs, three at least.
std::string numbered_picture_path(const std::string& path, long number, long count);

}  // namespace kudocard
