local t = {options = {}}
t.options.x = t
return t