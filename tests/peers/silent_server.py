#!/usr/bin/python3
"""A TCP server on 127.0.0.1 that accepts every connection, reads what comes and never
answers: a camera whose CGI answer never comes.

  silent_server.py --port N     prints "PORT <n>", then "accepted <k>" per connection.
"""
import argparse
import socket
import sys
import threading


def hold(connection):
    with connection:
        while connection.recv(65536):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(16)
    print("PORT %d" % server.getsockname()[1], flush=True)
    accepted = 0
    while True:
        connection, _ = server.accept()
        accepted += 1
        print("accepted %d" % accepted, flush=True)
        threading.Thread(target=hold, args=(connection,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
