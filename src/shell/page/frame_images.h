#pragma once
// The remote images of a message whose images the user has shown. The web view asks for every image
// of a document the moment its parser meets it, and a frame that runs no script gets no lazy loading:
// a newsletter of thousands of images would have the web view's network process busy for minutes and
// the next message waiting behind it. So the page hands the shell a message's image addresses and
// the frame loads each image from an address of the shell's; the shell fetches a few at a time, those
// near the reader's view first (a script of the shell's own in the frame says which), then the rest
// in the order the frame asks (the top of the message first), and a message left drops whatever of it
// still waits or loads.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace brindlex::shell {

// POST puts a list (the body, one address a line) and answers its path; GET of path + "/N" is the
// list's N-th image (from 0); DELETE of the path drops the list.
inline constexpr std::string_view FRAME_IMAGES_PATH = "/frame-images";

class FrameImages {
 public:
  static constexpr std::size_t MAX_LISTS = 8;
  static constexpr std::size_t MAX_IMAGES = 100'000;  // a list's addresses beyond these are left out
  static constexpr std::size_t MAX_ADDRESS = 8192;    // a longer address is none
  // Fetched at once: from one host (scheme, name and port), and from all together. A slow host holds
  // only its own places, so it never delays another host's images.
  static constexpr std::size_t MAX_PER_HOST = 6;
  static constexpr std::size_t MAX_LOADING = 24;

  using Ticket = std::uint64_t;
  struct Load {
    Ticket ticket;
    std::string url;
  };
  // What a drop ends: the asks still waiting and the loads under way.
  struct Ended {
    std::vector<Ticket> waiting;
    std::vector<Ticket> loading;
  };
  struct Kept {
    std::string path;
    Ended ended;  // of the oldest lists, beyond MAX_LISTS
  };

  // Keeps `list` under a new path, FRAME_IMAGES_PATH + "/" + 32 random hex digits. An entry that is no
  // http or https address stays in its place and is not fetched.
  Kept put(std::string_view list);
  // A frame asks for the image at `path`: its ticket, or none when there is no such image.
  std::optional<Ticket> ask(std::string_view path);
  // The images of the list `id` that came near the view and those that went out of it.
  void near_view(std::string_view id, std::span<const std::size_t> near, std::span<const std::size_t> far);
  // The loads to start now: while fewer than MAX_LOADING are under way, the next waiting ask of the
  // newest list whose host has fewer than MAX_PER_HOST under way, first of its images near the view in
  // the order they came there, then in the order asked.
  std::vector<Load> next();
  // A load has ended (either way): its place goes to the next ask.
  void finished(Ticket ticket);
  // Whether the ask is still waiting or loading.
  bool alive(Ticket ticket) const;
  Ended drop(std::string_view path);
  Ended drop_all();

  std::size_t loading() const { return loading_; }

 private:
  using Host = std::size_t;  // an index of the list's hosts
  struct Ask {
    Ticket ticket;
    std::size_t index;
  };
  using Waiting = std::list<Ask>;  // of one host, in the order asked
  struct List {
    std::string id;
    std::vector<std::string> urls;  // empty: not fetched
    std::vector<Host> host_of;      // by image
    std::vector<std::string> hosts;  // scheme, name and port: "https://x.test:8443"
    std::unordered_map<std::string, Host> host_ids;
    std::unordered_map<Host, Waiting> waiting;
    std::set<std::pair<Ticket, Host>> first_waiting;  // each host's earliest ask
    std::unordered_map<std::size_t, std::vector<Waiting::iterator>> waiting_for;  // by image
    std::unordered_set<Ticket> asked;                                             // waiting
    std::list<std::size_t> near;  // in the order they came near the view
    std::unordered_set<std::size_t> near_now;
    std::unordered_map<Ticket, Host> loading;
  };
  // Ends the asks of `list` into `ended`.
  void end(List& list, Ended& ended);
  void start(List& list, Waiting::iterator ask, std::vector<Load>& out);
  bool room(const List& list, Host host) const;
  void release(const std::string& host);
  static Host host_of(List& list, std::string_view url);

  std::list<List> lists_;  // oldest first
  std::size_t loading_ = 0;
  std::unordered_map<std::string, std::size_t> per_host_;  // loading, of hosts with any
  Ticket next_ticket_ = 1;
};

// The id of a list's path (FRAME_IMAGES_PATH + "/ID"), and the image index after it when `image`;
// nothing when the path is neither.
struct FrameImagePath {
  std::string_view id;
  std::optional<std::size_t> index;
};
std::optional<FrameImagePath> frame_image_path(std::string_view path);

// What the frames' script (frame_images.js) says: the images of a list near the view and out of it.
inline constexpr std::string_view FRAME_IMAGES_WORLD = "brindlex-frames";
inline constexpr std::string_view FRAME_IMAGES_HANDLER = "frameImages";
std::string_view frame_images_script();
struct NearView {
  std::string list;
  std::vector<std::size_t> near;
  std::vector<std::size_t> far;
};
// Its message, {"list": ID, "near": [N...], "far": [N...]}, or nothing when it is not one.
std::optional<NearView> parse_near_view(std::string_view message);

// Whether `url` may be fetched for a frame: http or https, not too long, no white space or control
// character in it.
bool fetchable_image_url(std::string_view url);

}  // namespace brindlex::shell
