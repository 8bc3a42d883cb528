// Timestamp-ordered queue of scheduled message copies with their delivery
// callbacks; ties keep scheduling order, and the order holds across the wrap
// of the 32-bit sample clock (for spans below 2^31 samples).
#pragma once

#include <cstdint>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/MessagePool.h"

struct DnBase;
typedef void (*SendMessageCallback)(struct DnBase *context, int outletIndex, DnMessage *m);

typedef struct MessageNode {
  struct MessageNode *prev;         // previous queued node; null at the head
  struct MessageNode *next;         // next queued node, or next idle node
  DnMessage *message;               // pool copy of the scheduled message
  SendMessageCallback sendMessage;  // delivers the message
  int outletIndex;                  // second argument of sendMessage
  uint32_t timestamp;               // due time, the copy's at scheduling; orders the queue
  bool queued;                      // linked in the queue (not while idle or under delivery)
} MessageNode;

typedef struct MessageQueue {
  MessageNode *head;          // earliest queued node, or null
  MessageNode *tail;          // last queued node, or null
  MessageNode *freeNodes;     // idle nodes kept for reuse, linked through next
  MessageNode *delivering;    // node taken off by mq_deliverHead and not yet released, or null
  bool ordered;               // queued times never decrease from head to tail (false once
                              // mq_addMessage appends a time before the tail's, until empty)
  uint32_t deliveredAt;       // due time of the last delivery (mq_deliverHead)
  uint32_t deliveriesAtTime;  // deliveries in a row at deliveredAt
  MessagePool mp;             // storage of the queued copies
} MessageQueue;

// Deliveries at one logical time beyond which mq_deliverHead stops the
// program: only a cascade that re-enters itself at that time (a delay of no
// time restarting itself) comes near it, and it would never end.
static const uint32_t kMqMaxDeliveriesAtOneTime = 1u << 20;

// Main thread at creation; allocate. Return the bytes allocated.
uint32_t mq_init(MessageQueue *q);
uint32_t mq_initWithPoolSize(MessageQueue *q, uint32_t poolSizeKB);

// Context thread. Real-time safe once enough nodes and pool slabs exist.
// mq_addMessage appends at the tail whatever the time. The timed inserts put
// a time before the head's at the head, a time not before the tail's at the
// tail, and any other after the last node reached from the head whose
// successor is not later; in an ordered queue that is the timestamp order.
DnMessage *mq_addMessage(MessageQueue *q, const DnMessage *m, int outletIndex,
                         SendMessageCallback sendMessage);
DnMessage *mq_addMessageByTimestamp(MessageQueue *q, const DnMessage *m, int outletIndex,
                                    SendMessageCallback sendMessage);
// mq_addMessageByTimestamp of m as if stamped `timestamp`: the queued copy
// carries that time (the copy under delivery once its send is over), m is
// not written.
DnMessage *mq_addMessageAt(MessageQueue *q, const DnMessage *m, uint32_t timestamp, int outletIndex,
                           SendMessageCallback sendMessage);
// Queues again at `timestamp` the node now under delivery, with its own
// copy, as mq_addMessageAt of that copy would: node is q->delivering and not
// queued again yet. No copy, no stack frame: every loop restart comes here.
// Real-time safe; context thread.
void mq_requeueDelivered(MessageQueue *q, MessageNode *node, uint32_t timestamp, int outletIndex,
                         SendMessageCallback sendMessage);
static inline bool mq_hasMessage(const MessageQueue *q) {
  return q->head != nullptr;
}
static inline DnMessage *mq_peek(const MessageQueue *q) {
  return q->head->message;
}
// Due time of the head, the time the queue orders it by. The queue must not
// be empty. Real-time safe; context thread.
static inline uint32_t mq_peekTimestamp(const MessageQueue *q) {
  return q->head->timestamp;
}
void mq_pop(MessageQueue *q);
// Releases a node that mq_deliverHead took off and its send did not queue
// again. Real-time safe; context thread.
void mq_releaseDelivered(MessageQueue *q, MessageNode *node);
// Stops the program with mq_deliverHead's check of the deliveries at one
// time. Out of line: reached only on a fault.
[[noreturn]] void mq_cascadeUnbounded();
// Takes the head off the queue, sends its copy, then releases the node. When
// the send queues that same copy again (a loop restarting itself), the node
// and its copy are queued in place instead of a new copy: no pool traffic.
// While the copy is sent its node is off the queue, so whatever the send
// schedules, cancels or clears leaves it alone; a copy queued again carries
// its new due time once the send is over (during the send it keeps the time
// it was delivered with). More than kMqMaxDeliveriesAtOneTime deliveries in
// a row at one time stop the program with the check "q->deliveriesAtTime <=
// kMqMaxDeliveriesAtOneTime". Inline: every delivery passes here. The queue
// must not be empty; a send never delivers. Real-time safe; context thread.
static inline void mq_deliverHead(MessageQueue *q, struct DnBase *context) {
  MessageNode *node = q->head;
  const uint32_t t = node->timestamp;
  if (t != q->deliveredAt) {
    q->deliveredAt = t;
    q->deliveriesAtTime = 0;
  }
  if (__builtin_expect(++q->deliveriesAtTime > kMqMaxDeliveriesAtOneTime, 0)) {
    mq_cascadeUnbounded();
  }
  MessageNode *next = node->next;
  q->head = next;
  if (next != nullptr) {
    next->prev = nullptr;
  } else {
    q->tail = nullptr;
  }
  node->queued = false;
  q->delivering = node;
  node->sendMessage(context, node->outletIndex, node->message);
  q->delivering = nullptr;
  if (node->queued) {
    msg_setTimestamp(node->message, node->timestamp);
  } else {
    mq_releaseDelivered(q, node);
  }
}
// sendMessage null: remove whatever the callback.
void mq_removeMessage(MessageQueue *q, DnMessage *m, SendMessageCallback sendMessage);
void mq_clear(MessageQueue *q);
void mq_clearAfter(MessageQueue *q, double timestamp);
int mq_size(const MessageQueue *q);
// Main thread; releases nodes and the pool.
void mq_free(MessageQueue *q);
