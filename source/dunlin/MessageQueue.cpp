#include "source/dunlin/MessageQueue.h"

#include <stdlib.h>

#include "source/dunlin/DnCheck.h"
#include "source/dunlin/Utils_unix.h"

namespace {

const char kUnit[] = "MessageQueue";
const uint32_t kDefaultPoolKB = 1;

// An idle node filled with a pool copy of m; allocated only when no idle
// node is left. Out of line: a loop's restart reuses its node instead.
__attribute__((noinline)) MessageNode *takeNode(MessageQueue *q, const DnMessage *m,
                                                const char *function) {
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

// The node under delivery when m is its own copy and it is not queued again
// yet (a loop restarting itself); null otherwise.
inline MessageNode *ownNodeFor(const MessageQueue *q, const DnMessage *m) {
  MessageNode *node = q->delivering;
  return (node != nullptr && !node->queued && node->message == m) ? node : nullptr;
}

// Fills a node for queueing its copy at timestamp; the caller links it.
inline void fill(MessageNode *node, uint32_t timestamp, int outletIndex,
                 SendMessageCallback sendMessage) {
  node->sendMessage = sendMessage;
  node->outletIndex = outletIndex;
  node->timestamp = timestamp;
  node->queued = true;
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

inline void appendAtTail(MessageQueue *q, MessageNode *node) {
  MessageNode *tail = q->tail;
  node->prev = tail;
  node->next = nullptr;
  if (tail != nullptr) {
    tail->next = node;
  } else {
    q->head = node;
    q->ordered = true;
  }
  q->tail = node;
}

// Links node in front of after, a queued node.
inline void linkBefore(MessageQueue *q, MessageNode *node, MessageNode *after) {
  MessageNode *before = after->prev;
  node->prev = before;
  node->next = after;
  after->prev = node;
  if (before != nullptr) {
    before->next = node;
  } else {
    q->head = node;
  }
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
  q->ordered = true;
  q->deliveredAt = 0;
  q->deliveriesAtTime = 0;
  return mp_init(&q->mp, poolSizeKB);
}

DnMessage *mq_addMessage(MessageQueue *q, const DnMessage *m, int outletIndex,
                         SendMessageCallback sendMessage) {
  MessageNode *node = ownNodeFor(q, m);
  if (node == nullptr) node = takeNode(q, m, __func__);
  const uint32_t t = msg_getTimestamp(m);
  fill(node, t, outletIndex, sendMessage);
  if (q->tail != nullptr && dn_timeBefore(t, timeOf(q->tail))) q->ordered = false;
  appendAtTail(q, node);
  return node->message;
}

namespace {

// Links a filled node in a queue that mq_addMessage left out of order: a
// time before the head's becomes the head, one not before the tail's the
// tail; any other goes after the last node reached from the head whose
// successor is not later than it.
__attribute__((noinline)) void insertFromHead(MessageQueue *q, MessageNode *node) {
  const uint32_t t = node->timestamp;
  MessageNode *head = q->head;
  if (head != nullptr && dn_timeBefore(t, timeOf(head))) {
    linkBefore(q, node, head);
    return;
  }
  if (head == nullptr || !dn_timeBefore(t, timeOf(q->tail))) {
    appendAtTail(q, node);
    return;
  }
  // t is before the tail's time, so the walk stops at the tail at the latest.
  MessageNode *after = head->next;
  while (!dn_timeBefore(t, timeOf(after))) after = after->next;
  linkBefore(q, node, after);
}

// Links a filled node by its due time. Times are compared with serial-number
// arithmetic so that the order holds across the wrap of the 32-bit sample
// clock; equal times keep the order in which they were scheduled: the node
// goes in front of the first node later than its time.
inline void insertByTime(MessageQueue *q, MessageNode *node) {
  if (!q->ordered) {
    insertFromHead(q, node);
    return;
  }
  const uint32_t t = node->timestamp;
  MessageNode *tail = q->tail;
  if (tail == nullptr || !dn_timeBefore(t, timeOf(tail))) {
    appendAtTail(q, node);
    return;
  }
  // t < tail, so the first node later than t exists. In an ordered queue
  // the walk may start from the end nearer to t in time (the loops' restarts
  // land near either end) and finds the node the walk from the head finds;
  // it stops at the other end at the latest.
  MessageNode *after = q->head;
  const uint32_t sinceHead = t - timeOf(after);
  if (dn_timeBefore(t, timeOf(after))) {
    // before the head
  } else if (sinceHead <= timeOf(tail) - t) {
    after = after->next;
    while (!dn_timeBefore(t, timeOf(after))) after = after->next;
  } else {
    after = tail;
    for (MessageNode *p = tail->prev; dn_timeBefore(t, timeOf(p)); p = p->prev) after = p;
  }
  linkBefore(q, node, after);
}

// mq_addMessageAt with a new copy, out of line so that a restart's insert
// needs no stack frame.
__attribute__((noinline)) DnMessage *addCopyAt(MessageQueue *q, const DnMessage *m,
                                               uint32_t timestamp, int outletIndex,
                                               SendMessageCallback sendMessage) {
  MessageNode *node = takeNode(q, m, "mq_addMessageByTimestamp");
  msg_setTimestamp(node->message, timestamp);
  fill(node, timestamp, outletIndex, sendMessage);
  insertByTime(q, node);
  return node->message;
}

}  // namespace

DnMessage *mq_addMessageAt(MessageQueue *q, const DnMessage *m, uint32_t timestamp, int outletIndex,
                           SendMessageCallback sendMessage) {
  MessageNode *node = ownNodeFor(q, m);
  if (node == nullptr) return addCopyAt(q, m, timestamp, outletIndex, sendMessage);
  fill(node, timestamp, outletIndex, sendMessage);
  insertByTime(q, node);
  return node->message;
}

void mq_requeueDelivered(MessageQueue *q, MessageNode *node, uint32_t timestamp, int outletIndex,
                         SendMessageCallback sendMessage) {
  fill(node, timestamp, outletIndex, sendMessage);
  if (!q->ordered) {
    insertFromHead(q, node);
    return;
  }
  MessageNode *tail = q->tail;
  if (tail == nullptr || !dn_timeBefore(timestamp, timeOf(tail))) {
    appendAtTail(q, node);
    return;
  }
  // The first node later than timestamp exists. A restart lands a period
  // later, among the other loops' next restarts near the head, so the walk
  // starts there; it finds the node insertByTime finds.
  MessageNode *after = q->head;
  while (!dn_timeBefore(timestamp, timeOf(after))) after = after->next;
  linkBefore(q, node, after);
}

DnMessage *mq_addMessageByTimestamp(MessageQueue *q, const DnMessage *m, int outletIndex,
                                    SendMessageCallback sendMessage) {
  return mq_addMessageAt(q, m, msg_getTimestamp(m), outletIndex, sendMessage);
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

void mq_releaseDelivered(MessageQueue *q, MessageNode *node) {
  recycle(q, node);
}

void mq_cascadeUnbounded() {
  dn_checkFailed(kUnit, "mq_deliverHead", "q->deliveriesAtTime <= kMqMaxDeliveriesAtOneTime");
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
