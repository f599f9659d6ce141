#!/usr/bin/env python3
"""A small lobby server for the launcher's netplay tests, on 127.0.0.1 only.

It listens on a port the kernel picks and prints "port=N" on its first line.
Clients speak lines of words; every word is percent-escaped (%XX), so names,
passwords and chat texts may hold any byte; "!" is the empty word.

Client to server:
  HELLO name account country      LIST                ONLINE
  CREATE name password seats kind JOIN lobby password LEAVE
  MOVE from to   KICK slot   SEAT to   SWAP to   SWAPANSWER 0|1
  CHAT text   SCHAT text   READY 0|1   START delay prediction
  REPORT message reason note   BLOCKED ids   QUEUE   UNQUEUE
  OFFERANSWER 0|1   FAIL code (the server answers ERROR code)
  ASKSWAP lobby from to (a test's control line: the member at `from` asks
  the one at `to` for a swap, as a drag of the seat would)
  QUEUE id ("!" for the first queue)   UNQUEUE   OFFERANSWER 0|1
Server to client:
  WELCOME id          LOBBIES n, then LOBBY id name country players seats
                      locked kind; END       ONLINE n, then PLAYER name account
                      country lobby hosting; END
  ROOM lobby seats host, SEAT slot name account ready host latency country,
  ROOMEND        CHAT seq name account text id mine   SCHAT (the same)
  LEFT           SWAPREQ name seat     SWAPRESULT -1|2
  MATCH settled seat session delay    ERROR code
  QUEUEDEF id label description release (after WELCOME, one a queue)
  QUEUED id waiting   WAITING n   QUEUEFAIL text   UNQUEUED
  OFFER name handle country queue latency secs   OFFERWAIT   OFFERDONE

Automatch: two players in one queue are offered to each other for
OFFER_SECONDS; both accepting settles a match (MATCH to each, seats 0 and
1). Declining, or letting the offer lapse, puts that player on a cooldown
of COOLDOWN_SECONDS (ERROR cooldown; a QUEUE meanwhile gets QUEUEFAIL) and
sends the other back to the front of the queue.
"""
import selectors
import socket
import sys
import time
import urllib.parse

QUEUES = [("ranked", "Ranked 1v1", "Best of three, host picks the track.", "1.2"),
          ("casual", "", "", "")]
OFFER_SECONDS = 15
COOLDOWN_SECONDS = 8

def esc(s):
    s = str(s)
    return urllib.parse.quote(s, safe="") if s else "!"  # "!" is the empty word

def unesc(s):
    return "" if s == "!" else urllib.parse.unquote(s, errors="replace")

class Client:
    def __init__(self, sock):
        self.sock = sock
        self.inbuf = b""
        self.id = 0
        self.name = ""
        self.account = ""
        self.country = ""
        self.lobby = None
        self.ready = 1
        self.queue = None  # queue id while queued
        self.cooldown_until = 0.0

    def send(self, *words):
        line = " ".join(esc(w) for w in words) + "\n"
        try:
            self.sock.sendall(line.encode())
        except OSError:
            pass

class Lobby:
    def __init__(self, lid, name, password, seats, kind, host):
        self.id = lid
        self.name = name
        self.password = password
        self.seats = seats
        self.kind = kind
        self.host = host
        self.members = {0: host}  # slot -> client
        self.chat = []  # (seq, client, text, id)
        self.swap = None  # (asker, target)

class Server:
    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self.clients = []
        self.lobbies = {}
        self.next_id = 1
        self.next_lobby = 1
        self.seq = 0
        self.server_chat = []
        self.queued = {q[0]: [] for q in QUEUES}  # queue id -> clients, first first
        self.offers = []  # [queue, a, b, deadline, accepted set]

    def label_of(self, qid):
        for q in QUEUES:
            if q[0] == qid:
                return q[1] or q[0]
        return qid

    def push_waiting(self, qid):
        line = self.queued[qid]
        for c in line:
            c.send("WAITING", len(line) - 1)

    def enqueue(self, c, qid, front=False):
        c.queue = qid
        line = self.queued[qid]
        if front:
            line.insert(0, c)
        else:
            line.append(c)
        c.send("QUEUED", qid, len(line) - 1)
        self.push_waiting(qid)
        self.pair(qid)

    def unqueue(self, c):
        if c.queue is not None and c in self.queued[c.queue]:
            self.queued[c.queue].remove(c)
            self.push_waiting(c.queue)
        c.queue = None

    def pair(self, qid):
        line = self.queued[qid]
        while len(line) >= 2:
            a, b = line.pop(0), line.pop(0)
            a.queue = b.queue = None
            self.offers.append([qid, a, b, time.monotonic() + OFFER_SECONDS, set()])
            for me, other in ((a, b), (b, a)):
                me.send("OFFER", other.name, other.account, other.country, self.label_of(qid), 25, OFFER_SECONDS)
            self.log("offer %s %s %s" % (qid, a.name, b.name))
        self.push_waiting(qid)

    def offer_of(self, c):
        for o in self.offers:
            if c is o[1] or c is o[2]:
                return o
        return None

    # The offer ends: `declined` are those who said no or let it lapse.
    def end_offer(self, o, declined):
        self.offers.remove(o)
        qid, a, b = o[0], o[1], o[2]
        for c in (a, b):
            c.send("OFFERDONE")
        for c in (a, b):
            if c in declined:
                c.cooldown_until = time.monotonic() + COOLDOWN_SECONDS
                c.send("ERROR", "cooldown")
            elif c.id:
                self.enqueue(c, qid, front=True)

    def expire_offers(self):
        now = time.monotonic()
        for o in list(self.offers):
            if now >= o[3]:
                self.log("offer lapsed")
                self.end_offer(o, {c for c in (o[1], o[2]) if c not in o[4]})

    def log(self, text):
        print(text, flush=True)

    def slot_of(self, lobby, client):
        for s, c in lobby.members.items():
            if c is client:
                return s
        return -1

    def push_room(self, lobby):
        for c in list(lobby.members.values()):
            c.send("ROOM", lobby.id, lobby.seats, 1 if c is lobby.host else 0)
            for s, m in sorted(lobby.members.items()):
                c.send("SEAT", s, m.name, m.account, m.ready, 1 if m is lobby.host else 0,
                       0 if m is c else 25, m.country)
            c.send("ROOMEND")

    def push_chat(self, lobby, seq, who, text, mid):
        for c in list(lobby.members.values()):
            c.send("CHAT", seq, who.name, who.account, text, mid, 1 if c is who else 0)

    def push_online(self):
        for c in self.clients:
            if not c.id:
                continue
            others = [o for o in self.clients if o.id]
            c.send("ONLINE", len(others))
            for o in others:
                where = o.lobby.name if o.lobby else ""
                c.send("PLAYER", o.name, o.account, o.country, where,
                       1 if o.lobby and o.lobby.host is o else 0, 1 if o is c else 0)
            c.send("END")

    def send_list(self, c):
        c.send("LOBBIES", len(self.lobbies))
        for l in self.lobbies.values():
            c.send("LOBBY", l.id, l.name, l.host.country, len(l.members), l.seats,
                   1 if l.password else 0, l.kind)
        c.send("END")

    def leave(self, c):
        l = c.lobby
        if l is None:
            return
        c.lobby = None
        for s, m in list(l.members.items()):
            if m is c:
                del l.members[s]
        c.send("LEFT")
        if l.host is c or not l.members:
            for m in list(l.members.values()):
                m.lobby = None
                m.send("LEFT")
            self.lobbies.pop(l.id, None)
        else:
            self.push_room(l)
        self.push_online()

    def handle(self, c, words):
        cmd, args = words[0], [unesc(w) for w in words[1:]]
        self.log("cmd " + cmd + " from " + (c.name or "?"))
        l = c.lobby
        if cmd == "HELLO" and len(args) >= 3:
            c.id = self.next_id
            self.next_id += 1
            c.name, c.account, c.country = args[0][:63], args[1][:39], args[2][:2]
            c.send("WELCOME", c.id)
            for q in QUEUES:
                c.send("QUEUEDEF", *q)
            self.push_online()
        elif cmd == "LIST":
            self.send_list(c)
        elif cmd == "ONLINE":
            self.push_online()
        elif cmd == "CREATE" and len(args) >= 4:
            self.leave(c)
            lid = "room-%d" % self.next_lobby
            self.next_lobby += 1
            l = Lobby(lid, args[0][:95], args[1], max(2, min(8, int(args[2] or 2))), int(args[3] or 0), c)
            self.lobbies[lid] = l
            c.lobby = l
            self.push_room(l)
            self.push_online()
        elif cmd == "JOIN" and len(args) >= 2:
            target = self.lobbies.get(args[0])
            if target is None:
                c.send("ERROR", "join_gone")
            elif target.password and target.password != args[1]:
                c.send("ERROR", "wrong_password")
            else:
                free = [s for s in range(target.seats) if s not in target.members]
                if not free:
                    c.send("ERROR", "lobby_full")
                    return
                self.leave(c)
                target.members[free[0]] = c
                c.lobby = target
                self.push_room(target)
                self.push_online()
        elif cmd == "LEAVE":
            self.leave(c)
        elif cmd == "CHAT" and l is not None and args:
            self.seq += 1
            mid = "msg-%d" % self.seq
            l.chat.append((self.seq, c, args[0][:255], mid))
            self.push_chat(l, self.seq, c, args[0][:255], mid)
        elif cmd == "SCHAT" and args:
            self.seq += 1
            for o in self.clients:
                if o.id:
                    o.send("SCHAT", self.seq, c.name, c.account, args[0][:255], "msg-%d" % self.seq,
                           1 if o is c else 0)
        elif cmd == "SWAP" and l is not None and args:
            target = l.members.get(int(args[0]))
            if target is None or target is c:
                c.send("ERROR", "swap_refused")
                return
            l.swap = (c, target)
            target.send("SWAPREQ", c.name, self.slot_of(l, c))
        elif cmd == "ASKSWAP" and len(args) >= 3:
            target_lobby = self.lobbies.get(args[0])
            if target_lobby is None:
                return
            asker = target_lobby.members.get(int(args[1]))
            target = target_lobby.members.get(int(args[2]))
            if asker is not None and target is not None and asker is not target:
                target_lobby.swap = (asker, target)
                asker.send("SWAPRESULT", 1)
                target.send("SWAPREQ", asker.name, int(args[1]))
        elif cmd == "SWAPANSWER" and l is not None and l.swap and l.swap[1] is c and args:
            asker, _ = l.swap
            l.swap = None
            if args[0] == "1":
                a, b = self.slot_of(l, asker), self.slot_of(l, c)
                l.members[a], l.members[b] = c, asker
                asker.send("SWAPRESULT", 2)
                self.push_room(l)
            else:
                asker.send("SWAPRESULT", -1)
        elif cmd == "SEAT" and l is not None and args:
            to = int(args[0])
            if 0 <= to < l.seats and to not in l.members:
                del l.members[self.slot_of(l, c)]
                l.members[to] = c
                self.push_room(l)
            else:
                c.send("ERROR", "seat_refused")
        elif cmd in ("MOVE", "KICK") and l is not None and l.host is c:
            if cmd == "KICK":
                victim = l.members.get(int(args[0]))
                if victim is not None and victim is not c:
                    self.leave(victim)
            else:
                a, b = int(args[0]), int(args[1])
                ma, mb = l.members.get(a), l.members.get(b)
                if ma is not None and 0 <= b < l.seats:
                    l.members.pop(a)
                    if mb is not None:
                        l.members[a] = mb
                    l.members[b] = ma
                    self.push_room(l)
        elif cmd == "READY" and l is not None and args:
            c.ready = 1 if args[0] == "1" else 0
            self.push_room(l)
        elif cmd == "START" and l is not None:
            if l.host is not c:
                c.send("ERROR", "not_host")
            elif len(l.members) < 2:
                c.send("ERROR", "need_players")
            else:
                session = self.seq + 100
                for s, m in l.members.items():
                    m.send("MATCH", 1, s, session, args[0] if args else 4)
        elif cmd == "REPORT" and len(args) >= 3:
            self.log("report %s %s" % (args[0], args[1]))
        elif cmd == "BLOCKED":
            self.log("blocked " + (args[0] if args else ""))
        elif cmd == "QUEUE":
            qid = args[0] if args and args[0] else QUEUES[0][0]
            if qid not in self.queued:
                c.send("QUEUEFAIL", "No such queue.")
            elif time.monotonic() < c.cooldown_until:
                c.send("QUEUEFAIL", "Cooling down after a declined match.")
            elif c.queue is not None or self.offer_of(c) is not None:
                c.send("QUEUEFAIL", "Already queued.")
            else:
                self.log("queued %s %s" % (qid, c.name))
                self.enqueue(c, qid)
        elif cmd == "UNQUEUE":
            self.unqueue(c)
            c.send("UNQUEUED")
        elif cmd == "OFFERANSWER" and args:
            o = self.offer_of(c)
            if o is None:
                return
            if args[0] != "1":
                self.log("declined %s" % c.name)
                self.end_offer(o, {c})
                return
            o[4].add(c)
            if len(o[4]) < 2:
                c.send("OFFERWAIT")
                return
            self.offers.remove(o)
            self.seq += 1
            session = self.seq + 100
            for seat, m in ((0, o[1]), (1, o[2])):
                m.send("OFFERDONE")
                m.send("MATCH", 1, seat, session, 4)
            self.log("automatch settled %s" % o[0])
        elif cmd == "FAIL" and args:
            c.send("ERROR", args[0])
        else:
            self.log("ignored " + cmd)

    def run(self):
        lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        lsock.bind(("127.0.0.1", 0))
        lsock.listen()
        print("port=%d" % lsock.getsockname()[1], flush=True)
        lsock.setblocking(False)
        self.sel.register(lsock, selectors.EVENT_READ, None)
        while True:
            self.expire_offers()
            for key, _ in self.sel.select(timeout=0.2):
                if key.data is None:
                    sock, _ = lsock.accept()
                    sock.setblocking(False)
                    c = Client(sock)
                    self.clients.append(c)
                    self.sel.register(sock, selectors.EVENT_READ, c)
                    continue
                c = key.data
                try:
                    data = c.sock.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    self.sel.unregister(c.sock)
                    c.sock.close()
                    self.unqueue(c)
                    o = self.offer_of(c)
                    if o is not None:
                        self.end_offer(o, {c})
                    self.leave(c)
                    self.clients.remove(c)
                    self.push_online()
                    continue
                c.inbuf += data
                while b"\n" in c.inbuf:
                    line, c.inbuf = c.inbuf.split(b"\n", 1)
                    words = line.decode(errors="replace").split()
                    if words:
                        try:
                            self.handle(c, words)
                        except (ValueError, IndexError) as e:
                            self.log("bad line from %s: %s" % (c.name or "?", e))

if __name__ == "__main__":
    Server().run()
