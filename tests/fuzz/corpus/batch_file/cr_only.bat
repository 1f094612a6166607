ECHO oneECHO two  @  :label
%0 %1 %9