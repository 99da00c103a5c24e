// The JSON request preamble the fake cloud services share: a reply helper, the caller's account
// from its bearer token (401 without one) and the parsed body (400 when it is not JSON).

export function jsonReply(res) {
  return (status, value) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(value === undefined ? '' : JSON.stringify(value));
    return true;
  };
}

/** { reply, user, json } for an authorised JSON request, or null once the refusal is sent. */
export function authorisedJson(req, res, body, userOf) {
  const reply = jsonReply(res);
  const user = userOf(req.headers.authorization);
  if (!user) {
    reply(401, { error: 'unauthorized' });
    return null;
  }
  try {
    return { reply, user, json: body ? JSON.parse(body) : null };
  } catch {
    reply(400, { error: 'bad json' });
    return null;
  }
}
