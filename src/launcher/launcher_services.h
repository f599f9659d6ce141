/* Small services the launcher's pages call: the text lookup every caption
   passes through, the mod-listing filters, UDP port probes for the netplay
   pages and the editing of endpoint texts ("host:port"). Main thread only. */
#ifndef OSTRIK_LAUNCHER_SERVICES_H
#define OSTRIK_LAUNCHER_SERVICES_H

#include "launcher/launcher_c_api.h"

#ifdef __cplusplus
extern "C" {
#endif

const char* launcher_i18n_language(void);
/* The text itself ("" for null); a translation table can take its place. */
const char* launcher_i18n_text(const char* text);

int launcher_mod_feature_concealed(const OstrikLauncherCModProvider* provider, const OstrikLauncherCModFeature* feature);
int launcher_mod_feature_listed(const OstrikLauncherCModProvider* provider, const OstrikLauncherCModFeature* feature);
int launcher_mod_listed_feature_count(const OstrikLauncherCModProvider* provider);
int launcher_mod_package_listed(const OstrikLauncherCModProvider* provider, const char* name);

/* Whether an IPv4 UDP socket can be bound to the port on every interface. */
int launcher_udp_port_available(int port);
/* The first free port from `start` within `tries` ports; -1 when none is. */
int launcher_udp_find_free_port(int start, int tries);
/* "0.0.0.0:%d" with the first free port of 7778..7809; 0, or -1. */
int launcher_udp_prepare_guest_bind(char* out, int size);

int launcher_endpoint_port(const char* endpoint);
/* Rewrites "host:port" in place; 0, or -1 leaving the text unchanged. */
int launcher_endpoint_set_port(char* endpoint, int size, int port);

#ifdef __cplusplus
}
#endif

#endif
