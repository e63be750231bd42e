// One token per mounted dialog, in mounting order: only the topmost dialog reacts to Escape.
const stack: symbol[] = []

export function pushEscapeToken(): symbol {
  const token = Symbol('dialog')
  stack.push(token)
  return token
}

export function removeEscapeToken(token: symbol): void {
  const index = stack.indexOf(token)
  if (index >= 0) stack.splice(index, 1)
}

export function isTopmost(token: symbol): boolean {
  return stack[stack.length - 1] === token
}
