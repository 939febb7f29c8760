#!/usr/bin/env python3
"""A raw HTTP client for the media server tests, standard library only.

  http_probe.py request HOST PORT METHOD TARGET [--header 'Name: value']...
                [--seconds S]
      Sends the request exactly as given (the target is not re-encoded),
      asking the server to close the connection after its answer,
      reads the answer for at most S seconds (default 1) and prints one JSON
      object: status, reason, headers (names in lower case), body_length,
      body_head (the first 64 body bytes, hex). With --body-file PATH the
      whole body read is written there too.

  http_probe.py head-then-get HOST PORT TARGET [--header 'Name: value']...
                [--seconds S] [--body-file PATH]
      Sends HEAD and then, on the same kept-alive connection once the HEAD's
      head has come, GET of TARGET, both with the headers given; reads the
      GET's answer as "request" does. Prints JSON: head and get, each an
      object as "request" prints.

  http_probe.py head-beside-get HOST PORT TARGET
      Reads a GET of TARGET for 0.6 s, sends a HEAD of it on a second
      connection, reads the GET on for 1.2 s more. Prints JSON: head_status,
      head_body_length, bytes_before, bytes_after, and max_step, the largest
      change between neighbouring left-channel samples (16-bit stereo) over
      the whole GET: a gap or an inserted silence in a sine shows as a jump.
"""
import json
import socket
import struct
import sys
import time


def send_request(host, port, method, target, headers):
    sock = socket.create_connection((host, int(port)), timeout=5)
    lines = [f"{method} {target} HTTP/1.1", f"Host: {host}:{port}"] + headers + ["", ""]
    sock.sendall("\r\n".join(lines).encode("latin-1"))
    return sock


def read_for(sock, seconds, data=b""):
    deadline = time.monotonic() + seconds
    closed = False
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            closed = True
            break
        data += chunk
    return data, closed


def split_answer(data):
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
    return status, parts[2] if len(parts) > 2 else "", headers, body


def options(rest):
    headers, seconds, body_file = [], 1.0, None
    while rest:
        option = rest.pop(0)
        if option == "--header":
            headers.append(rest.pop(0))
        elif option == "--seconds":
            seconds = float(rest.pop(0))
        elif option == "--body-file":
            body_file = rest.pop(0)
    return headers, seconds, body_file


def answer_json(data, closed, body_file=None):
    status, reason, fields, body = split_answer(data)
    if body_file:
        with open(body_file, "wb") as out:
            out.write(body)
    return {"status": status, "reason": reason, "headers": fields, "body_length": len(body),
            "body_head": body[:64].hex(), "closed": closed}


def request(host, port, method, target, rest):
    headers, seconds, body_file = options(rest)
    sock = send_request(host, port, method, target, headers + ["Connection: close"])
    data, closed = read_for(sock, seconds)
    sock.close()
    print(json.dumps(answer_json(data, closed, body_file)))


def head_then_get(host, port, target, rest):
    headers, seconds, body_file = options(rest)
    sock = send_request(host, port, "HEAD", target, headers)
    head, closed = b"", False
    deadline = time.monotonic() + 5
    while b"\r\n\r\n" not in head and not closed and time.monotonic() < deadline:
        head, closed = read_for(sock, 0.2, head)
    head_answer = answer_json(head, closed)
    lines = [f"GET {target} HTTP/1.1", f"Host: {host}:{port}"] + headers + ["Connection: close", "", ""]
    sock.sendall("\r\n".join(lines).encode("latin-1"))
    data, closed = read_for(sock, seconds)
    sock.close()
    print(json.dumps({"head": head_answer, "get": answer_json(data, closed, body_file)}))


def max_left_step(pcm):
    frames = len(pcm) // 4
    left = struct.unpack(f"<{frames * 2}h", pcm[:frames * 4])[::2]
    return max((abs(b - a) for a, b in zip(left, left[1:])), default=0)


def head_beside_get(host, port, target):
    get = send_request(host, port, "GET", target, [])
    before, _ = read_for(get, 0.6)
    head = send_request(host, port, "HEAD", target, ["Connection: close"])
    head_answer, _ = read_for(head, 1.0)
    head.close()
    head_status, _, _, head_body = split_answer(head_answer)
    everything, _ = read_for(get, 1.2, before)
    get.close()
    _, _, _, body = split_answer(everything)
    header_length = len(everything) - len(body)
    pcm = body[44:]
    print(json.dumps({"head_status": head_status, "head_body_length": len(head_body),
                      "bytes_before": len(before) - header_length, "bytes_after": len(everything) - len(before),
                      "riff": body[:4].decode("latin-1"), "max_step": max_left_step(pcm)}))


def main():
    command, host, port = sys.argv[1], sys.argv[2], sys.argv[3]
    if command == "request":
        request(host, port, sys.argv[4], sys.argv[5], sys.argv[6:])
    elif command == "head-then-get":
        head_then_get(host, port, sys.argv[4], sys.argv[5:])
    elif command == "head-beside-get":
        head_beside_get(host, port, sys.argv[4])
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
