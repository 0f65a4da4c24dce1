#!/usr/bin/python3
"""A scripted SMTP peer for what real servers do not do on demand.

Usage: smtp_scripted_server.py SCRIPT.json LOG
Listens on 127.0.0.1 at a free port, prints "PORT <n>" and serves one connection.
The script is a JSON list of steps:
  {"send": "text"}                    send the text at once
  {"send": ["a", "b"], "gap": 0.2}   send the pieces with a pause between them
  {"read": 1}                         read one line from the client (logged)
  {"read_data": 1}                    read lines up to the "." line (logged as DATA)
  {"sleep": 1.5}                      do nothing for a while
  {"close": 1}                        close the connection
After the script, lines are read and logged until the client closes.
Every line the client sent is written to LOG, one per line, without CR LF.
"""
import json
import socket
import sys
import time


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        steps = json.load(f)
    log_path = sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    listener.settimeout(60)
    conn, _ = listener.accept()
    conn.settimeout(60)
    reader = conn.makefile("rb")
    received = []

    def read_line():
        line = reader.readline(65536)
        if not line:
            return None
        text = line.decode("latin-1").rstrip("\r\n")
        received.append(text)
        return text

    try:
        for step in steps:
            if "send" in step:
                pieces = step["send"]
                if isinstance(pieces, str):
                    pieces = [pieces]
                for i, piece in enumerate(pieces):
                    if i:
                        time.sleep(step.get("gap", 0.1))
                    conn.sendall(piece.encode("latin-1"))
            elif "read" in step:
                if read_line() is None:
                    break
            elif "read_data" in step:
                while True:
                    line = read_line()
                    if line is None or line == ".":
                        break
            elif "sleep" in step:
                time.sleep(step["sleep"])
            elif "close" in step:
                conn.shutdown(socket.SHUT_RDWR)
                break
        else:
            while read_line() is not None:
                pass
    except OSError:
        pass
    finally:
        conn.close()
        with open(log_path, "w", encoding="latin-1") as f:
            for line in received:
                f.write(line + "\n")


if __name__ == "__main__":
    main()
