#pragma once

#include "server/store/store.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelvoran::server {

// Telling the publisher of each new comment: what a webhook receives and
// how it is signed, what an e-mail says, when a failed send is tried again,
// and the sending itself (libcurl, HTTP and SMTP).

/// The wait after a notification's first failed try, unless serve is told
/// otherwise (--notify-retry-ms).
inline constexpr std::chrono::milliseconds kDefaultFirstRetry{10000};

/// The growing delays between tries: `first` after the first failure,
/// doubling, never more than 360 times `first` (an hour for 10 s); a
/// notification that still fails once more than 8640 times `first` (a day)
/// has passed since it was queued is given up.
struct RetrySchedule {
    std::chrono::milliseconds first = kDefaultFirstRetry;

    /// The wait after the `failures`-th failed try (1 for the first).
    std::chrono::milliseconds delayAfter(std::int64_t failures) const;
    /// Whether a notification queued `age` ago is given up when a try fails.
    bool givesUp(std::chrono::milliseconds age) const;
    /// How long one send may take: `first`, at least 1 s, at most 10 s.
    std::chrono::milliseconds sendTimeout() const;
};

/// HMAC-SHA256 of `data` with `key`, in lower-case hex.
std::string hmacSha256Hex(std::string_view key, std::string_view data);

/// The value of the X-Pelvoran-Signature header for `body`.
std::string webhookSignature(std::string_view secret, std::string_view body);

/// The address of the comment `id` on the admin pages, under `adminBase`
/// (what --admin-base-url gives, with or without a trailing slash); empty
/// when no base was given.
std::string commentLink(const std::string& adminBase, std::int64_t id);

/// A header's text as RFC 2047 encoded words (base64 of UTF-8), each at most
/// 75 characters and holding whole characters, joined by CRLF and a blank
/// (a folded header). ASCII-only text without "=?" stays as it is.
std::string encodedWords(std::string_view utf8);

/// The whole e-mail (headers, blank line, base64 body in lines of 76) for
/// the comment `c`, from and to `address`, dated `now`.
std::string notificationMail(const StoredComment& c, const std::string& link,
                             const std::string& address, std::chrono::sys_seconds now);

/// A mail that only says the settings work, for `notify test`.
std::string testMail(const std::string& address, std::chrono::sys_seconds now);

/// The webhook body of `notify test`: a made-up comment numbered 0 from
/// the source "test", which no comment has.
StoredComment testComment(std::chrono::sys_seconds now);

/// Whether `host` (as a URL carries it) is this machine's loopback by its
/// address: an IPv4 literal in 127.0.0.0/8, [::1], or "localhost", which
/// libcurl answers with loopback itself, asking neither /etc/hosts nor DNS.
/// A name is never judged by how it reads ("127.evil.example" is not).
bool isLoopbackHost(std::string_view host);
/// The host of an "scheme://host[:port][/...]" URL; empty when it has none.
std::string urlHost(std::string_view url);
/// Whether the URL carries user information ("https://user:password@host/").
bool hasUserInfo(std::string_view url);
/// A webhook's or SMTP server's URL as pages, commands and the audit log
/// show it: any user information as "***" (only recipients stored before it
/// was refused have some); other URLs and e-mail addresses as they are.
std::string shownAddress(std::string_view url);
/// A recipient as the log names it: its number, kind and host (or e-mail
/// address), never a path or user information, which may hold a secret.
std::string logName(const Recipient& r);
/// A span for the publisher: "45 秒", "12 分钟", "3 小时 5 分钟",
/// "2 天 4 小时".
std::string spanText(std::chrono::seconds span);
/// What a streak that ended at `now` was: "此前连续失败 N 次，历时 …，期间有 M
/// 条通知在等待".
std::string streakText(const OutboxStore::Streak& streak, std::chrono::sys_seconds now);

/// Printable ASCII without blanks: nothing a header or a log line could be
/// split at.
bool isPlainAscii(std::string_view s);
/// An http:// or https:// URL with a host, plain ASCII.
bool isWebAddress(const std::string& url);
/// "name@domain", as SMTP and a To header take it.
bool isMailAddress(const std::string& a);
/// A key or password longer than this is a file given by mistake.
inline constexpr std::size_t kMaxSecret = 4096;

/// What a send needs of a recipient.
struct Delivery {
    NotifyKind kind = NotifyKind::Webhook;
    std::string address; // webhook URL or e-mail address
    std::string smtp;
    std::string user;
    std::string secret; // webhook key or SMTP password
    std::string caFile;
};

/// Sends one notification; nullopt when it arrived (a 2xx answer, or the
/// SMTP server took the mail), otherwise why not, in Chinese. Never throws.
/// A send under way ends soon once `abandon` (if given) becomes true.
std::optional<std::string> send(const Delivery& to, const std::string& payload,
                                std::chrono::milliseconds timeout,
                                const std::atomic<bool>* abandon = nullptr);

/// Sends `c` to `to`: the webhook body or the mail, as the kind asks.
std::optional<std::string> notify(const Delivery& to, const StoredComment& c,
                                  const std::string& adminBase, std::chrono::milliseconds timeout,
                                  const std::atomic<bool>* abandon = nullptr);

} // namespace pelvoran::server
