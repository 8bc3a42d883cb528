/*
 * Builds messages from a format string for the patch's receiver dispatch, cancels queued ones, and
 * keeps the context's own copy of the base path.
 */
#include "source/dunlin/DnBase.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "source/dunlin/DnCheck.h"

void ctx_scheduleMessageForReceiverV(DnBase *context, const char *name, uint32_t timestamp,
                                     const char *format, ...) {
  // One element per format character, so "fs" makes two. The message lives in this stack frame and
  // is gone once the function returns.
  DnMessage *m = DN_MSG_ON_STACK(strlen(format));
  va_list ap;
  va_start(ap, format);
  msg_initVList(m, timestamp, format, ap);
  va_end(ap);
  context->scheduleMessageForReceiverFunction(context, name, m);
}

void ctx_cancelMessage(DnBase *context, DnMessage *m, SendMessageCallback sendMessage) {
  mq_removeMessage(&context->mq, m, sendMessage);
}

void ctx_setBasePath(DnBase *context, const char *basePath) {
  free(context->basePath);
  context->basePath = nullptr;
  if (basePath == nullptr) return;
  size_t bytes = strlen(basePath) + 1;
  context->basePath = static_cast<char *>(malloc(bytes));
  if (context->basePath == nullptr) dn_fatal("DnBase", __func__, "out of memory for the base path");
  memcpy(context->basePath, basePath, bytes);
}
