// Numbers typed into the page: a blank or malformed field is refused with its name,
// never sent as 0.
export const INT32 = [-2147483648, 2147483647];
export const UINT32 = [0, 4294967295];
export const UINT16 = [0, 65535];
export const BYTE = [0, 255];
export const VELOCITY = [1, 4294967295];   // 0 counts/s is no move

export class FieldError extends Error {
  constructor(message, input) {
    super(message);
    this.input = input;
  }
}

// The whole number in input, within [min, max]; FieldError naming the field otherwise.
export function readNumber(input, name, [min, max]) {
  const text = String(input.value).trim();
  if (input.validity && input.validity.badInput) throw new FieldError(`${name}: not a number`, input);
  if (text === '') throw new FieldError(`${name} is blank: give a whole number`, input);
  if (!/^[+-]?[0-9]+$/.test(text)) throw new FieldError(`${name}: "${text}" is not a whole number`, input);
  const value = Number(text);
  if (value < min || value > max) throw new FieldError(`${name}: ${text} is out of range ${min} to ${max}`, input);
  return value;
}

// A number with or without a fraction in input, within [min, max]; FieldError otherwise.
export function readDecimal(input, name, [min, max]) {
  const text = String(input.value).trim();
  if (input.validity && input.validity.badInput) throw new FieldError(`${name}: not a number`, input);
  if (text === '') throw new FieldError(`${name} is blank: give a number`, input);
  if (!/^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)$/.test(text)) throw new FieldError(`${name}: "${text}" is not a number`, input);
  const value = Number(text);
  if (value < min || value > max) throw new FieldError(`${name}: ${text} is out of range ${min} to ${max}`, input);
  return value;
}

// Gives each number field its range, so the browser's own checks agree with ours.
export function limit(input, [min, max]) {
  input.min = String(min);
  input.max = String(max);
  input.step = '1';
}
