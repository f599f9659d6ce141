/*
 * Reports English as the language and hands texts back untranslated, null as "".
 */
#include "launcher/launcher_services.h"

extern "C" const char* launcher_i18n_language(void) { return "en"; }

extern "C" const char* launcher_i18n_text(const char* text) { return text != nullptr ? text : ""; }
