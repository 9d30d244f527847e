#pragma once

#include <string_view>

#include "http/message.hpp"

namespace vistrelle::http {

// The local-access guard in front of the route table. Without `allowExternalAccess` it serves
// only peers on this machine that address it by a loopback name; in both modes it refuses
// state-changing requests sent by another site. Every reply leaves with
// "X-Content-Type-Options: nosniff" and without any Access-Control-Allow-* header.
Handler Proxy(bool allowExternalAccess, Handler next);

// The rules of the guard, one attack each.

// Another machine on the network must not reach the archive unless the user allowed it.
bool IsLocalPeer(std::string_view peer);

// A DNS-rebinding page, whose own name now resolves to 127.0.0.1, still sends its own name as
// Host; only loopback names are ours.
bool IsLoopbackHost(std::string_view host);

// A page on another site can make the browser send a POST, PATCH or DELETE here; the browser
// names that site in Origin and Sec-Fetch-Site, and such a request must not change anything.
bool IsCrossSiteWrite(const Request& req);

// Whether the browser says another site sent the request, whatever its method: for a GET that
// starts work (a link or an image on any page can send one).
bool IsCrossSiteRequest(const Request& req);

}  // namespace vistrelle::http
