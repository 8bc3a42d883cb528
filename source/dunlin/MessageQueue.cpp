#include "source/dunlin/MessageQueue.h"

#include <stdlib.h>

#include "source/dunlin/DnCheck.h"
#include "source/dunlin/Utils_unix.h"

namespace {

const char kUnit[] = "MessageQueue";
const uint32_t kDefaultPoolKB = 1;

// An idle node filled with a pool copy of m; allocated only when no idle
// node is left.
MessageNode *takeNode(MessageQueue *q, const DnMessage *m, const char *function) {
  MessageNode *node = q->freeNodes;
  if (node != nullptr) {
    q->freeNodes = node->next;
  } else {
    node = static_cast<MessageNode *>(malloc(sizeof(MessageNode)));
    if (node == nullptr) dn_fatal(kUnit, function, "out of memory for a queue node");
  }
  node->message = mp_addMessage(&q->mp, m);
  return node;
}

// A node for a copy of m: the node under delivery when m is its own copy and
// it is not queued again yet, otherwise an idle node with a new copy.
MessageNode *nodeFor(MessageQueue *q, const DnMessage *m, int outletIndex,
                     SendMessageCallback sendMessage, const char *function) {
  MessageNode *node = q->delivering;
  if (node == nullptr || node->queued || node->message != m) {
    node = takeNode(q, m, function);
  }
  node->prev = nullptr;
  node->next = nullptr;
  node->sendMessage = sendMessage;
  node->outletIndex = outletIndex;
  node->timestamp = msg_getTimestamp(m);
  node->queued = true;
  return node;
}

// Releases the node's copy and puts the node on the idle stack.
void recycle(MessageQueue *q, MessageNode *node) {
  mp_freeMessage(&q->mp, node->message);
  node->message = nullptr;
  node->sendMessage = nullptr;
  node->outletIndex = 0;
  node->queued = false;
  node->prev = nullptr;
  node->next = q->freeNodes;
  q->freeNodes = node;
}

// A node just unlinked from the queue: recycled, unless its copy is still
// being sent (mq_deliverHead releases it afterwards).
void release(MessageQueue *q, MessageNode *node) {
  node->queued = false;
  if (node != q->delivering) recycle(q, node);
}

inline uint32_t timeOf(const MessageNode *node) {
  return node->timestamp;
}

void appendAtTail(MessageQueue *q, MessageNode *node) {
  node->prev = q->tail;
  if (q->tail != nullptr) {
    q->tail->next = node;
  } else {
    q->head = node;
  }
  q->tail = node;
}

}  // namespace

uint32_t mq_init(MessageQueue *q) {
  return mq_initWithPoolSize(q, kDefaultPoolKB);
}

uint32_t mq_initWithPoolSize(MessageQueue *q, uint32_t poolSizeKB) {
  q->head = nullptr;
  q->tail = nullptr;
  q->freeNodes = nullptr;
  q->delivering = nullptr;
  return mp_init(&q->mp, poolSizeKB);
}

DnMessage *mq_addMessage(MessageQueue *q, const DnMessage *m, int outletIndex,
                         SendMessageCallback sendMessage) {
  MessageNode *node = nodeFor(q, m, outletIndex, sendMessage, __func__);
  appendAtTail(q, node);
  return node->message;
}

// Times are compared with serial-number arithmetic so that the order holds
// across the wrap of the 32-bit sample clock; equal times keep the order in
// which they were scheduled.
DnMessage *mq_addMessageByTimestamp(MessageQueue *q, const DnMessage *m, int outletIndex,
                                    SendMessageCallback sendMessage) {
  MessageNode *node = nodeFor(q, m, outletIndex, sendMessage, __func__);
  const uint32_t t = node->timestamp;
  if (q->head == nullptr) {
    appendAtTail(q, node);
  } else if (dn_timeBefore(t, timeOf(q->head))) {
    node->next = q->head;
    q->head->prev = node;
    q->head = node;
  } else if (!dn_timeBefore(t, timeOf(q->tail))) {
    appendAtTail(q, node);
  } else {
    // head <= t < tail: the new node goes after the last node not later
    // than t. The walk starts from the end nearer to t in time (the loops'
    // restarts land near either end) and stops at the other end at the
    // latest.
    MessageNode *at;
    if (t - timeOf(q->head) <= timeOf(q->tail) - t) {
      at = q->head;
      while (!dn_timeBefore(t, timeOf(at->next))) at = at->next;
    } else {
      at = q->tail->prev;
      while (dn_timeBefore(t, timeOf(at))) at = at->prev;
    }
    node->prev = at;
    node->next = at->next;
    at->next->prev = node;
    at->next = node;
  }
  return node->message;
}

namespace {

MessageNode *unlinkHead(MessageQueue *q) {
  MessageNode *node = q->head;
  q->head = node->next;
  if (q->head != nullptr) {
    q->head->prev = nullptr;
  } else {
    q->tail = nullptr;
  }
  return node;
}

}  // namespace

void mq_pop(MessageQueue *q) {
  if (q->head == nullptr) return;
  release(q, unlinkHead(q));
}

// While the copy is sent its node is off the queue, so whatever the send
// schedules, cancels or clears leaves it alone; a copy the send queues again
// carries its new due time once the send is over (during the send it keeps
// the time the sender restored).
void mq_deliverHead(MessageQueue *q, DnBase *context) {
  MessageNode *node = unlinkHead(q);
  node->queued = false;
  q->delivering = node;
  node->sendMessage(context, node->outletIndex, node->message);
  q->delivering = nullptr;
  if (node->queued) {
    msg_setTimestamp(node->message, node->timestamp);
  } else {
    recycle(q, node);
  }
}

void mq_removeMessage(MessageQueue *q, DnMessage *m, SendMessageCallback sendMessage) {
  MessageNode *head = q->head;
  if (head == nullptr) return;
  if (head->message == m) {
    if (sendMessage == nullptr || sendMessage == head->sendMessage) mq_pop(q);
    return;
  }
  MessageNode *node = head->next;
  while (node != nullptr && node->message != m) node = node->next;
  if (node == nullptr) return;
  if (sendMessage != nullptr && sendMessage != node->sendMessage) return;
  // node is not the head, so it has a predecessor.
  node->prev->next = node->next;
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    q->tail = node->prev;
  }
  release(q, node);
}

void mq_clear(MessageQueue *q) {
  while (q->head != nullptr) mq_pop(q);
}

void mq_clearAfter(MessageQueue *q, double timestamp) {
  while (q->tail != nullptr && static_cast<double>(timeOf(q->tail)) >= timestamp) {
    MessageNode *node = q->tail;
    q->tail = node->prev;
    if (q->tail != nullptr) {
      q->tail->next = nullptr;
    } else {
      q->head = nullptr;
    }
    release(q, node);
  }
}

int mq_size(const MessageQueue *q) {
  int n = 0;
  for (const MessageNode *node = q->head; node != nullptr; node = node->next) ++n;
  return n;
}

void mq_free(MessageQueue *q) {
  mq_clear(q);
  while (q->freeNodes != nullptr) {
    MessageNode *next = q->freeNodes->next;
    free(q->freeNodes);
    q->freeNodes = next;
  }
  mp_free(&q->mp);
}
